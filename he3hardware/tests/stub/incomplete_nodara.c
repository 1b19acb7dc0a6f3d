/* A CAN library that lacks most entry points: the binding must refuse it. */
#include <stdint.h>

__attribute__((visibility("default"))) int16_t ZV_InitBoard(uint16_t* board, int32_t a, int32_t b, int32_t c,
                                                            int32_t flag) {
    (void)a;
    (void)b;
    (void)c;
    (void)flag;
    *board = 1;
    return 0;
}
