// Builds the precompiled gtest and gmock header that the test programs share.
int main() { return 0; }
