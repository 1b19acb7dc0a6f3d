#pragma once
// The host communication library stand-in: the ten entry points the programs
// bind, and the test-control entry points only tests look up. The programs
// declare the entry points themselves; this header is the stand-in's own.

#ifdef __cplusplus
extern "C" {
#endif

#define KYROCOMM_EXPORT __attribute__((visibility("default")))

// Bus errors (results of GpibSend).
enum {
    KYRO_BUS_OK = 0,
    KYRO_BUS_BAD_ARGUMENT = 1,
    KYRO_BUS_NO_LISTENER = 2,
    KYRO_BUS_LOCK_TIMEOUT = 3,
    KYRO_BUS_LOCK_FAILED = 4
};

KYROCOMM_EXPORT int GpibSend(int device, const char* command, int commandLength, char* reply, int replySize,
                             int* replyLength, int* hostError, char* errorText, int errorTextSize, int reserved,
                             int timeoutMs);
KYROCOMM_EXPORT int GpibTrigger(int device, int* status);
KYROCOMM_EXPORT int GetDevice(const char* name);
KYROCOMM_EXPORT int SetSRQTimeout(int timeoutMs);
// window: the text that addresses a window (a platform window handle).
KYROCOMM_EXPORT int RegisterForAdvisories(const char* window, unsigned message, int reserved);
KYROCOMM_EXPORT int UnregisterFromAdvisories(int handle);
KYROCOMM_EXPORT int RegisterForRedirects(const char* window, unsigned message, int reserved);
KYROCOMM_EXPORT int UnregisterFromRedirects(int handle);
KYROCOMM_EXPORT int GetCommunicationMutex(int timeoutMs);
KYROCOMM_EXPORT int ReleaseCommunicationMutex(void);

// ---- Test control ----
// Back to a fresh controller: settings, scripts, injected errors, record.
KYROCOMM_EXPORT void KyroTest_Reset(void);
// The next transfer whose command text equals command (NULL or "": any) gets
// this outcome instead of the controller's; queued outcomes are used in order.
KYROCOMM_EXPORT void KyroTest_QueueOutcome(const char* command, const char* reply, int hostError, int busError,
                                           const char* errorText);
// A lasting answer for one exact query text (NULL or "" answer: remove it).
KYROCOMM_EXPORT void KyroTest_SetAnswer(const char* query, const char* answer);
// Value of a GETDAT item (NULL or "": the controller's own value again).
KYROCOMM_EXPORT void KyroTest_SetItem(int item, const char* value);
KYROCOMM_EXPORT void KyroTest_SetStatusWord(int word);
// Every transfer is recorded: device and command text.
KYROCOMM_EXPORT int KyroTest_CommandCount(void);
// Copies command i (NUL-terminated, cut to size); returns its full length, -1 when no such command.
KYROCOMM_EXPORT int KyroTest_CommandText(int index, char* buffer, int size);
KYROCOMM_EXPORT int KyroTest_CommandDevice(int index);
KYROCOMM_EXPORT void KyroTest_ClearCommands(void);
// Delivery of redirect messages: (window text, message, wParam, lParam).
typedef void (*KyroRedirectHook)(const char* window, unsigned message, long long wParam, long long lParam);
KYROCOMM_EXPORT void KyroTest_SetRedirectHook(KyroRedirectHook hook);
// The host hands over (or aborts) a set point: every registered window gets
// its message with these flags, posted over the session bus (and handed to
// the hook when one is set). Returns the number of windows told. A TEMP
// command while temperature redirection is on ("$REDIR temp He3 2 0 0")
// hands its set point over so too (lParam 0), from whichever program sent it.
KYROCOMM_EXPORT int KyroTest_TriggerRedirect(long long lParam);
KYROCOMM_EXPORT int KyroTest_RedirectRegistrations(void);
// Time source of the controller's monitors ("MONTIME?") in milliseconds;
// NULL: the steady clock at the pace of the insert the CAN network stand-in
// shares (standins/insert_pace.h). A reset goes back to that.
KYROCOMM_EXPORT void KyroTest_SetClock(long long (*monotonicMs)(void));
// Shared-memory name of the bus lock ("/name"); NULL or "": the per-user default.
KYROCOMM_EXPORT void KyroTest_SetBusLockName(const char* name);

#ifdef __cplusplus
}
#endif
