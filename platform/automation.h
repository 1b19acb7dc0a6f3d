#pragma once
// Late-bound automation over the session bus.
//
// An automation object is a bus object. CreateOleObject finds the object of a
// ProgID through one table (ProgIDs such as "ZV.TESSARO.KYRO.1" are no valid
// bus names), binds to the connection that serves it at that moment (an
// object dies with its server, as it did before) and reads its methods once.
// Invoke calls a method by name, without regard to case, with a bounded
// time-out. Arguments travel as the method declares them; the reply carries
// the method's result first, then the final values of the leading arguments
// (the ones passed by reference), which Invoke writes back into the caller's
// list. A transport failure, an error reply or a call that does not fit the
// method raises EOleSysError; an error reply's own message is kept as it is.
// A call waits as platform/bus_call.h says: a program that serves while it
// waits answers a server that calls back in the middle of the call.

#include "platform/errors.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <optional>

namespace platform {

struct ProgIdEntry {
    QString ProgId;
    QString Service;   // well-known bus name (the instance suffix is added on use)
    QString Path;      // object path
    QString Interface; // interface of the automation methods
    // Created through the class factory at FactoryPath of the bus name: each
    // creation starts (by bus activation) a server process of its own, which
    // serves the object to its creator only.
    bool Factory = false;
};

// The class factory's object and interface on a server's bus name.
inline constexpr const char* kClassFactoryPath = "/Factory";
inline constexpr const char* kClassFactoryInterface = "org.quelvo.ClassFactory";
// Creations wait longer than calls: the bus may first have to start the server.
constexpr int kDefaultCreationTimeoutMs = 25000;

// The table entry of a ProgID (case ignored), or nothing.
std::optional<ProgIdEntry> LookupProgId(const QString& progId);
// The bus name under which the server of a ProgID registers (with the
// instance suffix); empty for an unknown ProgID.
QString ProgIdBusName(const QString& progId);

constexpr int kDefaultAutomationTimeoutMs = 5000;
// The error name with which automation servers report a method that failed;
// its message reaches the caller unchanged.
inline constexpr const char* kAutomationErrorName = "org.quelvo.Automation.Error";

class AutomationObject {
public:
    AutomationObject() = default; // empty

    bool IsEmpty() const { return !m_impl; }
    // Drops this reference; the server learns nothing.
    void Clear() { m_impl.reset(); }
    // The client is done with the object: a server that a class factory
    // started for it is told so (its last release) and ends as it decides.
    // A client that ends without it (killed, crashed, quit) is only seen to
    // leave the bus. This reference becomes empty; copies of it refer to an
    // object whose server may have ended.
    void Release();
    QString ProgId() const;

    // Calls method by name. args holds the arguments in order; by-reference
    // arguments receive the values the server wrote. Answers the result.
    QVariant Invoke(const QString& method, QVariantList& args, int timeoutMs = kDefaultAutomationTimeoutMs) const;
    // The same for calls whose arguments are all passed by value.
    QVariant Call(const QString& method, QVariantList args = {}, int timeoutMs = kDefaultAutomationTimeoutMs) const {
        return Invoke(method, args, timeoutMs);
    }

    struct Impl;

private:
    friend AutomationObject CreateOleObject(const QString& progId, int timeoutMs);
    std::shared_ptr<const Impl> m_impl;
};

// Creates (connects to) the object of a ProgID. An unknown ProgID, a server
// that is not running or does not answer in time raises EOleSysError. For a
// factory ProgID the time-out covers the start of the server as well.
AutomationObject CreateOleObject(const QString& progId, int timeoutMs = kDefaultAutomationTimeoutMs);

} // namespace platform
