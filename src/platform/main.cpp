// The process entry: runs the program's WinMain and returns its result.
#include "kit.h"

int main() { return WinMain(nullptr, nullptr, nullptr, 0); }
