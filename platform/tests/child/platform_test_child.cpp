// Helper process for the platform tests; its commands are added by the tests that need them.
int main() { return 0; }
