// The GoogleTest header and the standard headers that the test programs
// all use, compiled once per build (tests/CMakeLists.txt). A program, so
// that it is compiled as the test programs are.
int main() { return 0; }
