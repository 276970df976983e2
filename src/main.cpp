#include "src/app.hpp"

int main() { return tavu::program_entry(); }
