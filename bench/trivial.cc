// The floor for start-up: a C++ program that exits at once.
int main() { return 0; }
