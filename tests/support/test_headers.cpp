// The program that the tests' precompiled header is made for
// (tests/CMakeLists.txt): built as a test program is, so that its header
// serves theirs; it does nothing.
int main() {
    return 0;
}
