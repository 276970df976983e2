/*
 * Hands control straight to the program entry and returns its status.
 */
#include "src/app.hpp"

int main() { return tavu::program::program_entry(); }
