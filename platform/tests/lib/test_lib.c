/* A tiny shared library that the platform tests load at run time. */

__attribute__((visibility("default"))) int platform_test_answer(int x) { return 2 * x + 1; }
