#pragma once
// Exceptions of the whole system. Every exception carries the class name the
// operator sees ("EConvertError; ...") because some code compares class names.

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(const QString& message) : Exception("Exception", message) {}
    ~Exception() override = default;

    const QString& ClassName() const noexcept { return m_sClassName; }
    const QString& Message() const noexcept { return m_sMessage; }
    const char* what() const noexcept override { return m_utf8.constData(); }

protected:
    Exception(const char* className, const QString& message)
        : m_sClassName(QString::fromLatin1(className)), m_sMessage(message), m_utf8(message.toUtf8()) {}

private:
    QString m_sClassName;
    QString m_sMessage;
    QByteArray m_utf8;
};

// The message of any exception: ours carry the text the operator sees, a
// library's what() is taken in the local 8-bit encoding.
inline QString ExceptionMessage(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->Message();
    return QString::fromLocal8Bit(e.what());
}

// Declares an exception class Name derived from Base whose ClassName() is "Name".
#define QUELVO_DECLARE_EXCEPTION(Name, Base)                                                                           \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        explicit Name(const QString& message) : Base(#Name, message) {}                                                \
                                                                                                                       \
    protected:                                                                                                         \
        Name(const char* className, const QString& message) : Base(className, message) {}                              \
    }

// A text that is no number, or a conversion the program refuses with its own message.
QUELVO_DECLARE_EXCEPTION(EConvertError, Exception);
// Floating-point failures, raised where C++ would silently give NaN or infinity.
QUELVO_DECLARE_EXCEPTION(EMathError, Exception);
QUELVO_DECLARE_EXCEPTION(EZeroDivide, EMathError);
QUELVO_DECLARE_EXCEPTION(EOverflow, EMathError);
QUELVO_DECLARE_EXCEPTION(EInvalidOp, EMathError);
// A file that cannot be opened, read or written.
QUELVO_DECLARE_EXCEPTION(EInOutError, Exception);
// A value outside the range a conversion or a type can hold.
QUELVO_DECLARE_EXCEPTION(ERangeError, Exception);
// A list index out of bounds.
QUELVO_DECLARE_EXCEPTION(EListError, Exception);
// Failed automation call or transport failure of the bus.
QUELVO_DECLARE_EXCEPTION(EOleSysError, Exception);
// Registry store failures (unreadable hive, wrong value type).
QUELVO_DECLARE_EXCEPTION(ERegistryException, Exception);
// INI file failures (unwritable file, a write that would corrupt the file).
QUELVO_DECLARE_EXCEPTION(EIniFileException, Exception);
// Dynamic library or entry point missing, or refused for an unsafe folder.
QUELVO_DECLARE_EXCEPTION(ELibraryError, Exception);
// A call of an operation that a class leaves abstract ("Abstract Error").
QUELVO_DECLARE_EXCEPTION(EAbstractError, Exception);

namespace platform {
// "List index out of bounds (%d)"
[[noreturn]] void RaiseListIndexError(int index);
} // namespace platform
