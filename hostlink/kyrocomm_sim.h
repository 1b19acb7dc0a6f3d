#pragma once
// A software imitation of the host communication library that answers host
// commands from a store of remembered settings, so the host link can run
// without a host. The binding puts these routines into its table when asked
// to simulate; no caller of the system asks for that.

#include <QDateTime>
#include <QMap>
#include <QString>

namespace kyrocomm_sim {

enum TBrdBoxCommands { bbcBlogQ, bbcBlogStatQ, bbcBridge, bbcBridgeQ };

class TCommandStruct {
public:
    TCommandStruct(TBrdBoxCommands command, bool NeedsChannel) : m_NeedsChannel(NeedsChannel), m_Command(command) {}
    bool m_NeedsChannel;
    TBrdBoxCommands m_Command;
};

// Creates the simulator's state (once); SelectHostLink(true) calls it.
void CreateSimulator();
void DestroySimulator();
// The stored answer under a key ("TEMP", "MAPDAT 25", "GETDAT 2,0,0"), empty when none (tests).
QString StoredAnswer(const QString& key);
// The folder of "kyrocomm.ini" and "kyrocomm.log" (default: the install folder).
void SetSimulatorFolder(const QString& folder);

int SimGpibTrigger(int device, int* status);
int SimGetDevice(const char* name);
int SimSetSRQTimeout(int timeoutMs);
int SimGpibSend(int device, const char* command, int commandLength, char* reply, int replySize, int* replyLength,
                int* hostError, char* errorText, int errorTextSize, int reserved, int timeoutMs);
int SimRegisterForAdvisories(const char* window, unsigned message, int reserved);
int SimUnregisterFromAdvisories(int handle);
int SimRegisterForRedirects(const char* window, unsigned message, int reserved);
int SimUnregisterFromRedirects(int handle);

} // namespace kyrocomm_sim
