export const a = "ğüşıöç";
