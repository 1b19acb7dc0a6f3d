#include "pumppanel/pump_password.h"

#include "platform/errors.h"
#include "platform/registry.h"

#include <crypt.h>
#include <cstring>
#include <memory>

namespace {

const char* const kKey = "SOFTWARE\\Veltrane\\He3\\Configuration";
const char* const kValueName = "PumpPasswordHash";
// The hash of the default password, used until an operator sets one.
const char* const kDefaultHash = "$y$j9T$12seUBupO/wc9mDEtBHiH0$7UixvaNb1t.JwJSXwcP7r14ItRHP5gp5RJ83ZmG1VMD";

// Equal texts, in a time that does not depend on where they differ.
bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    volatile unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

// crypt_ra of the password with a setting (a salt or a whole hash); empty
// when it fails.
QByteArray Crypt(const QByteArray& password, const QByteArray& setting) {
    void* data = nullptr;
    int size = 0;
    const char* result = crypt_ra(password.constData(), setting.constData(), &data, &size);
    QByteArray out;
    // libcrypt reports a failure as a text starting with '*'.
    if (result && result[0] != '*')
        out = QByteArray(result);
    if (data) {
        std::memset(data, 0, size_t(size));
        std::free(data);
    }
    return out;
}

} // namespace

QString HashPumpPassword(const QString& password) {
    char* setting = crypt_gensalt_ra("$y$", 0, nullptr, 0);
    if (!setting)
        return QString();
    const QByteArray hash = Crypt(password.toUtf8(), QByteArray(setting));
    std::free(setting);
    return QString::fromLatin1(hash);
}

TPasswordCheck VerifyPumpPassword(const QString& entered) {
    QByteArray stored = kDefaultHash;
    try {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (reg.OpenKeyReadOnly(QString::fromLatin1(kKey)) && reg.ValueExists(QString::fromLatin1(kValueName)))
            stored = reg.ReadString(QString::fromLatin1(kValueName)).toLatin1();
    } catch (const Exception&) {
        return TPasswordCheck::SettingInvalid;
    }
    if (!stored.startsWith("$y$"))
        return TPasswordCheck::SettingInvalid;
    const QByteArray computed = Crypt(entered.toUtf8(), stored);
    if (computed.isEmpty())
        return TPasswordCheck::SettingInvalid;
    return ConstantTimeEqual(computed, stored) ? TPasswordCheck::Accepted : TPasswordCheck::Refused;
}

void StorePumpPassword(const QString& password) {
    if (password.size() < kPumpPasswordMinLength || password.size() > kPumpPasswordMaxLength)
        throw Exception(QStringLiteral("The password must be %1 to %2 characters long")
                            .arg(kPumpPasswordMinLength)
                            .arg(kPumpPasswordMaxLength));
    const QString hash = HashPumpPassword(password);
    if (hash.isEmpty())
        throw Exception(QStringLiteral("The password could not be hashed"));
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    // The installation writes the key; a password must not make an
    // uninstalled machine look installed.
    if (!reg.OpenKey(QString::fromLatin1(kKey), false))
        throw Exception(QStringLiteral("Quelvo not properly installed. He3 Registry section missing."));
    reg.WriteString(QString::fromLatin1(kValueName), hash);
}
