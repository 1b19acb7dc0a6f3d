#pragma once
/* C interface of the CAN library stand-in (libnodara.so).
 *
 * The ZV_ entry points behave as the programs expect of the CAN library;
 * behind them sits a simulated CAN network. The NodaraSim_ entry points are
 * test controls that only tests look up.
 *
 * Results of the ZV_ calls: 0 done; 4 SDO abort (abort code in the first four
 * bytes of the confirmation buffer); 10 transfer not completed (no answer or
 * channel busy); other values are library errors (see NODARA_ERR_*).
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NODARA_EXPORT __attribute__((visibility("default")))

enum {
    NODARA_OK = 0,
    NODARA_ERR_NO_BOARD = 1,       /* no CAN board, or an unknown board handle */
    NODARA_ERR_BAD_ARG = 2,        /* null buffer, length out of range */
    NODARA_ERR_ABORT = 4,          /* SDO abort */
    NODARA_ERR_NOT_IN_LIST = 5,    /* node not added with ZV_AddNode */
    NODARA_ERR_NO_ANSWER = 10,     /* no answer, or the channel busy */
    NODARA_ERR_NODE_MISSING = 0x80 /* ZV_SearchNode: the node does not answer */
};

typedef void (*ZV_Callback)(const void* event);

NODARA_EXPORT int16_t ZV_InitBoard(uint16_t* board, int32_t a, int32_t b, int32_t c, int32_t flag);
NODARA_EXPORT int16_t ZV_ReleaseBoard(uint16_t board);
NODARA_EXPORT int16_t ZV_InitInterface(uint16_t board, int32_t a, int32_t b);
NODARA_EXPORT int16_t ZV_DefineCallbacks(uint16_t board, ZV_Callback cb1, ZV_Callback cb2, int32_t a, int32_t b);
NODARA_EXPORT int16_t ZV_AddNode(uint16_t board, uint8_t node, int32_t a, int32_t b, int32_t c, int32_t d);
NODARA_EXPORT int16_t ZV_SearchNode(uint16_t board, uint8_t node);
NODARA_EXPORT int16_t ZV_DeleteNode(uint16_t board, uint8_t node);
NODARA_EXPORT int16_t ZV_SetOperational(uint16_t board, uint8_t node);
NODARA_EXPORT int16_t ZV_SetPreOperational(uint16_t board, uint8_t node);
NODARA_EXPORT int16_t ZV_CreatePDO(uint16_t board, uint8_t node, uint8_t pdo, int32_t a, int32_t b, int32_t c,
                                   int32_t d, uint32_t cobId, int32_t e);
NODARA_EXPORT int16_t ZV_WriteSDO(uint16_t board, uint8_t node, int32_t channel, uint16_t index, uint16_t sub,
                                  uint16_t length, const uint8_t* data, uint8_t* confirmation);
NODARA_EXPORT int16_t ZV_ReadSDO(uint16_t board, uint8_t node, int32_t channel, uint16_t index, uint16_t sub,
                                 uint16_t* length, uint8_t* data /* 256 bytes */, uint8_t* confirmation);
NODARA_EXPORT int16_t ZV_WritePDO(uint16_t board, uint8_t node, uint8_t pdo, const uint8_t* data /* 8 bytes */);
NODARA_EXPORT int16_t ZV_ReadPDO(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* length, uint8_t* data);
NODARA_EXPORT int16_t ZV_Clients(uint16_t board);
NODARA_EXPORT double ZV_TimeStamp(void);

/* ---- Test controls ------------------------------------------------------
 * Persistent state (configuration, faults, module mode, module CRC, flash
 * contents) lives in files under $NODARA_SIM_DIR when that is set, so that a
 * child process sees what its parent set up and the parent sees what the
 * child did (after NodaraSim_Reload). Without it the state lives in memory.
 * Every control returns 0 on success, -1 on a bad argument.
 *
 * A state folder this process cannot read (a garbled line of nodara.state, a
 * flash file of another size than the module's flash) leaves the network
 * without a board and the folder untouched, and says why on standard error.
 * A module saved in its application whose flash does not match its module
 * CRC starts in its boot loader, as a real one switched on so, and says so. */

/* Back to the default network (node 15 helium-3 module in its application,
 * node 2 thermometer module), clears faults, holds and log, and gives the
 * module its flash as it comes from the factory; with
 * $NODARA_SIM_DIR (read again here) the state files are rewritten. */
NODARA_EXPORT int NodaraSim_Reset(void);
/* Reads the state files again (after a child process changed them). */
NODARA_EXPORT int NodaraSim_Reload(void);
/* kind: "he3" (helium-3 module), "tcm" (thermometer module). */
NODARA_EXPORT int NodaraSim_AddNode(uint8_t node, const char* kind);
NODARA_EXPORT int NodaraSim_RemoveNode(uint8_t node);
/* A silent node is on the bus list but never answers (search 0x80, SDOs 10). */
NODARA_EXPORT int NodaraSim_SetSilent(uint8_t node, int silent);
/* The next `count` SDO transfers to node index:sub (count < 0: all of them)
 * answer `result` (10 busy, 4 abort with abortCode, anything else as is)
 * without reaching the node. A result of 0 is a transfer the library reports
 * done that brought nothing: a read then delivers no byte. */
NODARA_EXPORT int NodaraSim_InjectFault(uint8_t node, uint16_t index, uint8_t sub, int16_t result, uint32_t abortCode,
                                        int32_t count);
/* The same fault once `skip` transfers to node index:sub have passed
 * untouched (a later transfer to an object fails, the earlier ones work). */
NODARA_EXPORT int NodaraSim_InjectFaultAfter(uint8_t node, uint16_t index, uint8_t sub, int16_t result,
                                             uint32_t abortCode, int32_t skip, int32_t count);
/* The next `count` writes to node index:sub reach the node with their last
 * data byte inverted (a sector corrupted on its way: write 0x5F10:6). */
NODARA_EXPORT int NodaraSim_InjectCorruption(uint8_t node, uint16_t index, uint8_t sub, int32_t count);
/* The next `count` reads of node index:sub (count < 0: all of them) reach
 * the node and answer done, but its float value is no number (a quiet NaN):
 * a measurement the module could not make. */
NODARA_EXPORT int NodaraSim_InjectNoNumber(uint8_t node, uint16_t index, uint8_t sub, int32_t count);
/* The next `count` reads of node index:sub (count < 0: all of them) answer
 * done with these `length` bytes (0 to 256) instead of the node's value: a
 * short, long or garbled answer as a module might send it. */
NODARA_EXPORT int NodaraSim_InjectAnswer(uint8_t node, uint16_t index, uint8_t sub, const uint8_t* data,
                                         uint16_t length, int32_t count);
/* The transfer to node index:sub after `skip` others holds until the process
 * that makes it gets a signal (at most a minute), as a command that takes
 * long would; then it goes on as usual. The stand-in says so on standard
 * error ("CAN library stand-in: holding SDO W 15 5F11:5 until the program
 * gets a signal"), so a test knows when to send it. One hold per object. */
NODARA_EXPORT int NodaraSim_HoldTransfer(uint8_t node, uint16_t index, uint8_t sub, int32_t skip);
/* Clears the faults (the holds stay until taken or a reset). */
NODARA_EXPORT int NodaraSim_ClearFaults(void);
/* Named settings and model values; node 0 is the network itself.
 *   network: "board" ("1" present, "0" absent), "clients" (other users),
 *         "pace" (1..1000: the simulation runs that many times as fast as
 *         the steady clock, for programs built on a fast clock)
 *   he3:  "name", "hwversion", "fwversion" (the version answered while the
 *         flash holds no "Revision:" text), "partnumber", "mode" ("app",
 *         "loader"), "chips", "chipsize" (KiB), "sectorsize", "domainsize",
 *         "fill" (a new geometry or fill byte gives the module as it comes
 *         with them: the factory application in its flash, "modulecrc" its
 *         CRC), "busy" (0x5C00 answer), "modulecrc", "probe" (0 in),
 *         "pumperror", "bath" (K: the temperature around the insert while no
 *         host stand-in leaves its system temperature in $NODARA_SIM_DIR,
 *         standins/host_system_temperature.h), "rebootkey" (the key
 *         the module takes in 0x5FFF:1; the loader refuses it with abort
 *         0x08000022 and stays while the sum of the chips' CRC-32s is not
 *         "modulecrc"), and read-only "temperature", "setpoint",
 *         "control", "heater", "pumpspeed", "pumpstate", "field", "heartbeats",
 *         "supplyvalve", "bypassvalve", "operational", "excitation"
 *   tcm:  "resistance", "resistance2", "operational", "measurement" */
NODARA_EXPORT int NodaraSim_SetParameter(uint8_t node, const char* key, const char* value);
/* Copies the value text with its zero byte; -1 unknown, -2 buffer too small. */
NODARA_EXPORT int NodaraSim_GetParameter(uint8_t node, const char* key, char* buffer, uint32_t size);
/* Flash contents of a chip of a helium-3 module. */
NODARA_EXPORT int NodaraSim_ReadFlash(uint8_t node, uint16_t chip, uint32_t offset, uint8_t* buffer, uint32_t length);
NODARA_EXPORT int NodaraSim_WriteFlash(uint8_t node, uint16_t chip, uint32_t offset, const uint8_t* data,
                                       uint32_t length);
/* The ordered log of transfers, one line each:
 *   "NMT <verb> <node> rslt=<r>"                   verbs: add search delete start stop
 *   "SDO W <node> <index>:<sub> len=<n> data=<hex> rslt=<r>[ abort=<hex>]"
 *   "SDO R <node> <index>:<sub> rslt=<r> len=<n> data=<hex>[ abort=<hex>]"
 *   "PDO W <node> <pdo> data=<hex>" and "PDO R <node> <pdo> len=<n> data=<hex>"
 * (index 4 hex digits upper case, sub decimal, data at most 16 bytes shown).
 * With $NODARA_SIM_DIR the lines are also appended to transfers.log there.
 * Copies the whole log as text; returns its length, -2 if the buffer is too
 * small (the length is then still returned through *needed when given). */
NODARA_EXPORT int NodaraSim_ReadLog(char* buffer, uint32_t size, uint32_t* needed);
NODARA_EXPORT int NodaraSim_ClearLog(void);
/* Time source of the simulation in milliseconds (null: the steady clock). */
NODARA_EXPORT int NodaraSim_SetClock(int64_t (*monotonicMs)(void));
/* The key a module accepts in 0x5FFF:1 until "rebootkey" sets another. */
NODARA_EXPORT uint32_t NodaraSim_RebootKey(void);

#ifdef __cplusplus
}
#endif
