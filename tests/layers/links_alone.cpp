// The whole of one layer's library is linked into this program with only
// the layers it may use (tests/CMakeLists.txt), so a call from that layer
// into a layer above it is an undefined symbol when the tests are built.
int main() { return 0; }
