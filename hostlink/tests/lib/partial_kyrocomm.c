/* A host communication library with only two of its entry points. */

__attribute__((visibility("default"))) int RegisterForRedirects(const char* window, unsigned message, int reserved) {
    (void)window;
    (void)message;
    (void)reserved;
    return 7;
}

__attribute__((visibility("default"))) int ReleaseCommunicationMutex(void) { return 0; }
