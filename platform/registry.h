#pragma once
// The registry of the system: two hives (local machine, current user) kept as
// files under $QUELVO_REGISTRY, else $XDG_CONFIG_HOME/quelvo/registry (else
// ~/.config/quelvo/registry). Keys and value names compare without regard to
// case; '\' separates keys and a leading '\' is ignored. Every write re-reads
// the hive under an exclusive file lock and replaces the file atomically (or,
// for RewriteValues, overwrites a few bytes in place), so several programs can
// write the same hive at once without losing values.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

enum class RegHive { LocalMachine, CurrentUser };
enum class RegValueType { String, Integer, Binary };

struct RegValue {
    RegValueType Type = RegValueType::String;
    QString String;
    qint32 Integer = 0;
    QByteArray Binary;
};

// The folder that holds the hive files (created with mode 0700 on first write).
QString RegistryRoot();

// Direct access to one hive; each call reads the current file.
// An unreadable or corrupt hive file raises ERegistryException.
class RegistryStore {
public:
    explicit RegistryStore(RegHive hive);

    bool KeyExists(const QString& key) const;
    void CreateKey(const QString& key); // with every missing parent
    bool DeleteKey(const QString& key); // with its subkeys; False when missing
    // std::nullopt when the key or the value is missing (tell them apart with KeyExists).
    std::optional<RegValue> ReadValue(const QString& key, const QString& name) const;
    void WriteValue(const QString& key, const QString& name, const RegValue& value); // creates the key
    // Several values of one key in one store of the hive (one write to disk).
    void WriteValues(const QString& key, const QList<QPair<QString, RegValue>>& values);
    // The same for values rewritten all the time (a record of the running
    // program): when their new text has the length of the old one, only the
    // changed bytes are overwritten in the file, without a new file and
    // without waiting for the disk. Safe when the program is killed at any
    // moment; after a power failure an older value may come back. Anything
    // else is stored as WriteValues does.
    void RewriteValues(const QString& key, const QList<QPair<QString, RegValue>>& values);
    bool DeleteValue(const QString& key, const QString& name);
    QStringList SubKeys(const QString& key) const;
    QStringList ValueNames(const QString& key) const;

private:
    RegHive m_hive;
};

// The registry object the programs use (open a key, read and write its values).
class TRegistry {
public:
    explicit TRegistry(RegHive root = RegHive::CurrentUser);

    void SetRootKey(RegHive root) {
        m_root = root;
        CloseKey();
    }
    RegHive RootKey() const { return m_root; }

    // Opens a key relative to the root; with canCreate a missing key is created.
    // False when the key is missing and not created.
    bool OpenKey(const QString& key, bool canCreate);
    // Opens without creating and without writing (same as OpenKey(key, false) here).
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    const QString& CurrentPath() const { return m_current; }
    bool KeyExists(const QString& key) const;
    bool DeleteKey(const QString& key);

    bool ValueExists(const QString& name) const;
    std::optional<RegValueType> GetDataType(const QString& name) const;
    // ReadString of a missing value answers ""; a value of another type raises
    // ERegistryException "Invalid data type for '<name>'".
    QString ReadString(const QString& name) const;
    // A missing value or one of another type raises ERegistryException
    // "Invalid data type for '<name>'".
    qint32 ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const; // integer != 0
    QByteArray ReadBinaryData(const QString& name) const;
    void WriteString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, qint32 value);
    void WriteBool(const QString& name, bool value);
    void WriteBinaryData(const QString& name, const QByteArray& value);
    bool DeleteValue(const QString& name);
    QStringList GetKeyNames() const;
    QStringList GetValueNames() const;

private:
    RegHive m_root;
    QString m_current; // normalised path of the open key; empty = none
};

} // namespace platform
