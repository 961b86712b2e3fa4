// Placeholder until the host program lands.
#include <cstdio>
int main() { std::puts("flthost"); return 0; }
