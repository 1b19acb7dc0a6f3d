#pragma once
// The C interface of the pump serial link library (libturbex.so). Callers
// load the library at run time, look the entry points up by name and call
// TurbexAttach once before anything else; TurbexDetach before unloading.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Services of the caller's window system that the library uses. Either may be
// null: a message box then goes to standard error, a message is not posted.
typedef void (*TurbexMessageBoxFn)(const char* text, const char* caption);
typedef void (*TurbexPostMessageFn)(void* hwnd, uint32_t msg, intptr_t wParam, intptr_t lParam);
typedef struct TurbexHostServices {
    TurbexMessageBoxFn messageBox;
    TurbexPostMessageFn postMessage;
} TurbexHostServices;

// Results of TurbexAttach.
enum {
    kTurbexAttachOk = 0,     // attached with the port
    kTurbexAttachNoPort = 1, // a later process without a port: the load stands, exchanges fail
    kTurbexAttachFailed = 2  // the load must fail (first process without a port, or no set-up)
};

// Results of the exchange calls.
enum {
    kTurbexOk = 0,
    kTurbexMutexFailed = 1,
    kTurbexMutexAbandoned = 2,
    kTurbexNoMutex = 3,
    kTurbexNoAnswerYet = 4,
    kTurbexNoSemaphore = 5,
    kTurbexMutexTimeout = 6,
    kTurbexSemaphoreTimeout = 7,
    kTurbexSendFailed = 14,
    kTurbexReceiveFailed = 15,
    kTurbexPurgeFailed = 16,
    kTurbexOtherCommand = -1
};

int32_t TurbexAttach(const TurbexHostServices* services);
// 0 when every thread stopped; kTurbexMutexTimeout when one did not stop in
// time (the library must then stay loaded).
int32_t TurbexDetach(void);

int32_t SerialSend(const char* cmd, int32_t cmdLen, char* answer, int32_t answerSize, int32_t* answerLen,
                   int32_t* status, char* errText, int32_t errTextSize);
int32_t CreateSerialSendThread(const char* cmd, int32_t cmdLen, int32_t intervalMs, void* hwnd, uint32_t msg);
int32_t ReadFromSerialSendThread(int32_t slot, const char* cmd, int32_t cmdLen, char* answer, int32_t answerSize,
                                 int32_t* answerLen, int32_t* status, char* errText, int32_t errTextSize);
// 0 when the thread stopped (or the slot was free); kTurbexMutexTimeout when
// it did not stop in time (it ends by itself later); -1 for a slot out of range.
int32_t KillSerialSend(int32_t slot);
int32_t SetPumpAnswerTimeout(int32_t ms);
int32_t CreateSerialMutex(void);
int32_t GetCommunicationMutex(int32_t ms);
int32_t ReleaseCommunicationMutex(void);
int32_t OpenSerialDialog(void);

// Entry-point types for callers that bind by name.
typedef int32_t (*TTurbexAttach)(const TurbexHostServices*);
typedef int32_t (*TTurbexDetach)(void);
typedef int32_t (*TSerialSend)(const char*, int32_t, char*, int32_t, int32_t*, int32_t*, char*, int32_t);
typedef int32_t (*TCreateSerialSendThread)(const char*, int32_t, int32_t, void*, uint32_t);
typedef int32_t (*TReadFromSerialSendThread)(int32_t, const char*, int32_t, char*, int32_t, int32_t*, int32_t*, char*,
                                             int32_t);
typedef int32_t (*TKillSerialSend)(int32_t);
typedef int32_t (*TSetPumpAnswerTimeout)(int32_t);
typedef int32_t (*TCreateSerialMutex)(void);
typedef int32_t (*TGetCommunicationMutex)(int32_t);
typedef int32_t (*TReleaseCommunicationMutex)(void);
typedef int32_t (*TOpenSerialDialog)(void);

#ifdef __cplusplus
}
#endif
