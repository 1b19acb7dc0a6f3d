/*
 * Tests a registry kept as text files, one hive per file under a root folder. RegistryStore reads
 * and writes values by key path, and TRegistry works on a currently opened key. The tests cover
 * round-trips of typed values through the file, names compared without case, key deletion, and
 * refusal of corrupt, unreadable or loosely permitted hives. They also cover a full disk, two
 * processes writing at once, rewrites in place and a writer killed mid-rewrite. Each test uses a
 * fresh temporary registry from TempRegistry, and the fixture derives from HostileSettingsTest and
 * is instantiated by the macro at the end. The helpers read and overwrite a hive file directly, so
 * tests can corrupt it or compare its bytes.
 */
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

class RegistryTest : public testing_support::HostileSettingsTest {
protected:
    testing_support::TempRegistry m_registry;

    // HKLM.hive is the file of the local-machine hive, as the later byte and listing checks show.
    QString HiveFile(const char* name = "HKLM.hive") const { return m_registry.Path() + "/" + name; }
    QByteArray HiveBytes(const char* name = "HKLM.hive") const {
        QFile f(HiveFile(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    void WriteHive(const QByteArray& bytes, const char* name = "HKLM.hive") const {
        QFile f(HiveFile(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // Owner-only read and write matters because the store refuses hives others can write; a
        // corrupt file must then fail for its content, not its mode.
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
};

// Str, Int and Bin each fill only the field of their type, so a round-trip comparison of all three
// fields also shows the other two stay at their defaults.
RegValue Str(const QString& s) {
    RegValue v;
    v.Type = RegValueType::String;
    v.String = s;
    return v;
}
RegValue Int(qint32 i) {
    RegValue v;
    v.Type = RegValueType::Integer;
    v.Integer = i;
    return v;
}
RegValue Bin(const QByteArray& b) {
    RegValue v;
    v.Type = RegValueType::Binary;
    v.Binary = b;
    return v;
}

} // namespace

TEST_P(RegistryTest, TypedValuesSurviveTheFile) {
    // The string mixes backslashes, quotes, CR LF, a tab, a percent sequence, brackets, an equals
    // sign, a control character and non-ASCII text, all of which the text format must escape and
    // restore.
    const QString awkward = QString::fromUtf8("C:\\Quelvo\\Options \"x\"\r\n\t%41 ]= \x01 \xc3\xa9\xe2\x82\xac");
    // The length is passed explicitly because the bytes include a NUL, which would otherwise end
    // the literal.
    const QByteArray binary("\x00\xff\x10\n\"\\", 6);
    struct Case {
        QString name;
        RegValue value;
    };
    // The cases cover both 32-bit extremes, an empty string and an empty byte array, the empty
    // name of a key's default value, and a name holding quotes, a backslash, brackets and a
    // newline.
    const Case cases[] = {
        {"OptionDir", Str(awkward)},
        {"Empty", Str("")},
        {"State", Int(104)},
        {"Min", Int(std::numeric_limits<qint32>::min())},
        {"Max", Int(std::numeric_limits<qint32>::max())},
        {"Blob", Bin(binary)},
        {"NoBytes", Bin(QByteArray())},
        {"", Str("default value")},
        {"odd \"name\" \\ = [x]\n", Int(7)},
    };
    // The last segment keeps its percent sequence and brackets literally, as SubKeys returns it
    // unchanged.
    const QString key = "SOFTWARE\\Veltrane\\He3\\Config %25 [a]";
    {
        RegistryStore store(RegHive::LocalMachine);
        for (const Case& c : cases)
            store.WriteValue(key, c.name, c.value);
    }
    RegistryStore store(RegHive::LocalMachine); // a fresh object reads the file again
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto v = store.ReadValue(key, c.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->Type, c.value.Type);
        EXPECT_EQ(v->String, c.value.String);
        EXPECT_EQ(v->Integer, c.value.Integer);
        EXPECT_EQ(v->Binary, c.value.Binary);
    }
    EXPECT_EQ(store.SubKeys("SOFTWARE\\Veltrane\\He3"), QStringList{"Config %25 [a]"});
    // The file is text, one line per value, readable by a person.
    const QByteArray bytes = HiveBytes();
    EXPECT_TRUE(bytes.startsWith("QUELVO-REGISTRY 1\n")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\n\"State\"=dword:104\n")) << bytes.constData();
    // One header line, one line for each of the four levels of the key path and one per value: 1 +
    // 4 + 9 = 14 newlines.
    EXPECT_EQ(bytes.count('\n'), 1 + 4 + int(std::size(cases)));
    // The hives are separate files.
    EXPECT_FALSE(RegistryStore(RegHive::CurrentUser).KeyExists("SOFTWARE"));
}

TEST_P(RegistryTest, NamesCompareWithoutCaseAndKeepTheirWrittenCase) {
    RegistryStore store(RegHive::CurrentUser);
    store.WriteValue("Software\\Veltrane\\DataRedirect", "CatalogPath", Str("/a"));
    // Leading, trailing and doubled backslashes are ignored and case differs, so this overwrites
    // the same value; each key and value name keeps the spelling it was first written with.
    store.WriteValue("\\SOFTWARE\\veltrane\\\\DATAREDIRECT\\", "CATALOGPATH", Str("/b"));
    EXPECT_EQ(store.ReadValue("software\\VELTRANE\\dataredirect", "catalogpath")->String, "/b");
    EXPECT_EQ(store.ValueNames("SOFTWARE\\VELTRANE\\DATAREDIRECT"), QStringList{"CatalogPath"});
    EXPECT_EQ(store.SubKeys("SOFTWARE"), QStringList{"Veltrane"});
    // A lone backslash names the hive's root.
    EXPECT_EQ(store.SubKeys("\\"), QStringList{"Software"});
    store.CreateKey("software\\veltrane\\Other");
    // The new subkey keeps its written case Other, while its parents are matched without case.
    EXPECT_EQ(store.SubKeys("Software\\Veltrane"), (QStringList{"DataRedirect", "Other"}));
}

TEST_P(RegistryTest, MissingKeyMissingValueAndWrongTypeAreToldApart) {
    TRegistry reg(RegHive::LocalMachine);
    // Without create, OpenKey fails on a missing key; with create it makes the whole path, parents
    // included, which a separate store then sees.
    EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Running", false));
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Veltrane\\He3\\Running"));
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Veltrane\\He3\\Running", true));
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Veltrane\\He3\\Running");
    EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Veltrane\\He3\\Running"));
    EXPECT_TRUE(RegistryStore(RegHive::LocalMachine).KeyExists("SOFTWARE\\Veltrane"));

    // Missing value.
    EXPECT_FALSE(reg.ValueExists("State"));
    EXPECT_FALSE(reg.GetDataType("State").has_value());
    // A missing value reads as an empty string or empty bytes, while ReadInteger raises with a
    // message naming the value.
    EXPECT_EQ(reg.ReadString("State"), "");
    EXPECT_TRUE(reg.ReadBinaryData("State").isEmpty());
    try {
        reg.ReadInteger("State");
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'State'");
        EXPECT_EQ(e.ClassName(), "ERegistryException");
    }
    // ReadValue gives an empty optional both for a missing value in an existing key and for a
    // missing key.
    EXPECT_FALSE(RegistryStore(RegHive::LocalMachine).ReadValue("SOFTWARE\\Veltrane\\He3\\Running", "State"));
    EXPECT_FALSE(RegistryStore(RegHive::LocalMachine).ReadValue("SOFTWARE\\Nothing", "State"));

    // Wrong type.
    reg.WriteInteger("State", 104);
    reg.WriteString("Name", "x");
    reg.WriteBool("Flag", true);
    reg.WriteBinaryData("Blob", "ab");
    // Value lookups ignore case, as state and STATE show.
    EXPECT_EQ(reg.GetDataType("state"), RegValueType::Integer);
    EXPECT_EQ(reg.ReadInteger("STATE"), 104);
    EXPECT_TRUE(reg.ReadBool("Flag"));
    EXPECT_EQ(reg.ReadBinaryData("Blob"), "ab");
    // Reading with a type other than the stored one raises rather than converting.
    EXPECT_THROW(reg.ReadString("State"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("Name"), ERegistryException);
    EXPECT_THROW(reg.ReadBinaryData("Name"), ERegistryException);
    // A write of another type replaces the value and its type.
    reg.WriteString("State", "104");
    EXPECT_EQ(reg.ReadString("State"), "104");
    // State, rewritten as a string, keeps its place; names come back in the order they were first
    // written.
    EXPECT_EQ(reg.GetValueNames(), (QStringList{"State", "Name", "Flag", "Blob"}));

    EXPECT_TRUE(reg.DeleteValue("name"));
    // A second delete finds nothing and returns false rather than raising.
    EXPECT_FALSE(reg.DeleteValue("name"));
    EXPECT_FALSE(reg.ValueExists("Name"));
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentPath(), "");
}

TEST_P(RegistryTest, DeleteKeyTakesItsSubkeysOnly) {
    TRegistry reg(RegHive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("A\\B\\C", true));
    reg.WriteInteger("x", 1);
    ASSERT_TRUE(reg.OpenKey("A\\B2", true));
    reg.WriteInteger("y", 2);
    // Opening an existing key without create succeeds, and z goes into A\B itself, so the deletion
    // must take values as well as subkeys.
    ASSERT_TRUE(reg.OpenKey("A\\B", false));
    reg.WriteInteger("z", 3);
    ASSERT_TRUE(reg.OpenKey("A", false));
    EXPECT_EQ(reg.GetKeyNames(), (QStringList{"B", "B2"}));

    // Lower case and a leading backslash still match A\B; its subkey C goes with it, while B2,
    // whose name merely starts with B, stays.
    EXPECT_TRUE(reg.DeleteKey("\\a\\b"));
    EXPECT_FALSE(reg.KeyExists("A\\B"));
    EXPECT_FALSE(reg.KeyExists("A\\B\\C"));
    EXPECT_TRUE(reg.KeyExists("A\\B2"));
    EXPECT_EQ(RegistryStore(RegHive::LocalMachine).ReadValue("A\\B2", "y")->Integer, 2);
    EXPECT_FALSE(reg.DeleteKey("A\\B"));
    // The hive's root cannot be deleted.
    EXPECT_FALSE(reg.DeleteKey("\\"));
}

TEST_P(RegistryTest, CorruptOrUnreadableHiveRaisesNamingTheFile) {
    // Each entry breaks one rule: no header, a value before any key line, a dword with letters, an
    // unclosed string, a hex payload of three digits, an unknown type, an empty key segment, and a
    // percent sequence without hex digits.
    const QByteArray corrupt[] = {
        "not a hive\n",
        "QUELVO-REGISTRY 1\n\"x\"=dword:1\n", // value outside a key
        "QUELVO-REGISTRY 1\n[A]\n\"x\"=dword:12ab\n",
        "QUELVO-REGISTRY 1\n[A]\n\"x\"=str:\"open\n",
        "QUELVO-REGISTRY 1\n[A]\n\"x\"=hex:abc\n",
        "QUELVO-REGISTRY 1\n[A]\n\"x\"=float:1.5\n",
        "QUELVO-REGISTRY 1\n[A\\\\B]\n",
        "QUELVO-REGISTRY 1\n[A%zz]\n",
    };
    for (const QByteArray& bytes : corrupt) {
        SCOPED_TRACE(bytes.constData());
        WriteHive(bytes);
        RegistryStore store(RegHive::LocalMachine);
        try {
            store.ReadValue("A", "x");
            FAIL() << "no exception";
        } catch (const ERegistryException& e) {
            EXPECT_TRUE(e.Message().contains(HiveFile())) << e.what();
        }
        // A write neither succeeds nor replaces what is there.
        EXPECT_THROW(store.WriteValue("A", "y", Int(1)), ERegistryException);
        EXPECT_EQ(HiveBytes(), bytes);
    }
    // CR LF endings and an empty file are fine.
    WriteHive("QUELVO-REGISTRY 1\r\n[A]\r\n\"x\"=dword:-5\r\n");
    EXPECT_EQ(RegistryStore(RegHive::LocalMachine).ReadValue("a", "X")->Integer, -5);
    // An empty file counts as an empty hive, not a corrupt one, although it lacks the header.
    WriteHive("");
    EXPECT_FALSE(RegistryStore(RegHive::LocalMachine).KeyExists("A"));

    WriteHive("QUELVO-REGISTRY 1\n");
    // Write-only permission makes the file unreadable even to its owner, and the store must raise
    // rather than treat it as empty.
    ASSERT_TRUE(QFile::setPermissions(HiveFile(), QFile::WriteOwner));
    if (::geteuid() != 0) { // root reads everything
        EXPECT_THROW(RegistryStore(RegHive::LocalMachine).KeyExists("A"), ERegistryException);
    }
}

TEST_P(RegistryTest, FolderAndFilesArePrivateAndOthersWritableOnesAreRefused) {
    const QString root = m_registry.Path() + "/deeper/registry";
    // The root does not exist yet, so the write must create it and its parent, which lets the test
    // check the modes of folders the store makes.
    qputenv("QUELVO_REGISTRY", root.toLocal8Bit());
    RegistryStore(RegHive::CurrentUser).WriteValue("K", "v", Int(1));
    struct stat st {};
    ASSERT_EQ(::stat(root.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root + "/HKCU.hive").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(root).entryList(QDir::Files), (QStringList{"HKCU.hive", "HKCU.hive.lock"}));

    // Group write alone, 0620, is enough for the store to refuse the file; back at 0600 it reads
    // again.
    ASSERT_EQ(::chmod((root + "/HKCU.hive").toLocal8Bit().constData(), 0620), 0);
    EXPECT_THROW(RegistryStore(RegHive::CurrentUser).ReadValue("K", "v"), ERegistryException);
    ASSERT_EQ(::chmod((root + "/HKCU.hive").toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(RegistryStore(RegHive::CurrentUser).ReadValue("K", "v")->Integer, 1);

    if (::geteuid() == 0) { // only root can hand a file to another user
        // The hive is handed to a uid other than the running root's; such a file is refused even
        // with mode 0600.
        ASSERT_EQ(::chown((root + "/HKCU.hive").toLocal8Bit().constData(), 65534, 65534), 0);
        EXPECT_THROW(RegistryStore(RegHive::CurrentUser).ReadValue("K", "v"), ERegistryException);
        ASSERT_EQ(::chown((root + "/HKCU.hive").toLocal8Bit().constData(), 0, 0), 0);
    }

    // A folder others can write is refused for reads and writes alike, although the file itself is
    // back at 0600.
    ASSERT_EQ(::chmod(root.toLocal8Bit().constData(), 0777), 0);
    try {
        RegistryStore(RegHive::CurrentUser).ReadValue("K", "v");
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Registry folder " + root + " is writable by other users");
    }
    EXPECT_THROW(RegistryStore(RegHive::CurrentUser).WriteValue("K", "v", Int(2)), ERegistryException);
    ASSERT_EQ(::chmod(root.toLocal8Bit().constData(), 0700), 0);
}

TEST_P(RegistryTest, AFullDiskKeepsTheHiveAndRaises) {
    RegistryStore store(RegHive::LocalMachine);
    store.WriteValue("SOFTWARE\\Veltrane\\He3\\Running", "State", Int(104));
    const QByteArray before = HiveBytes();
    {
        // The limit, 16 bytes above the current file, leaves no room for the 200-character value,
        // so writing the new hive fails with the system's file-too-large error.
        testing_support::ScopedFileSizeLimit full(before.size() + 16);
        try {
            store.WriteValue("SOFTWARE\\Veltrane\\He3\\Configuration", "OptionDir", Str(QString(200, 'x')));
            FAIL() << "no exception";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(e.Message(), "Cannot write registry file " + HiveFile() + ": File too large");
        }
    }
    // Unchanged bytes and no stray file show the hive is only replaced after a complete write, and
    // the partial file is removed.
    EXPECT_EQ(HiveBytes(), before);
    EXPECT_EQ(QDir(m_registry.Path()).entryList(QDir::Files), (QStringList{"HKLM.hive", "HKLM.hive.lock"}));
    // The same store object still reads after the failed write.
    EXPECT_EQ(store.ReadValue("SOFTWARE\\Veltrane\\He3\\Running", "State")->Integer, 104);
}

TEST(RegistryRoot, FollowsTheEnvironment) {
    testing_support::TempRegistry guard;
    // TempRegistry sets the root variable, so RegistryRoot returns its folder; without that
    // variable the root comes from XDG_CONFIG_HOME, and without that from .config in the home
    // folder.
    EXPECT_EQ(RegistryRoot(), guard.Path());
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qunsetenv("QUELVO_REGISTRY");
    qputenv("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(RegistryRoot(), "/somewhere/config/quelvo/registry");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(RegistryRoot(), QDir::homePath() + "/.config/quelvo/registry");
    // The previous XDG value and the temporary root are put back, so later tests see the
    // environment they started with.
    if (hadXdg)
        qputenv("XDG_CONFIG_HOME", xdg);
    qputenv("QUELVO_REGISTRY", guard.Path().toLocal8Bit());
}

TEST_P(RegistryTest, TwoProcessesWritingOneHiveLoseNothing) {
    const QString child = testing_support::TestBinDir() + "/platform_test_child";
    ASSERT_TRUE(QFileInfo::exists(child)) << child.toStdString();
    // 150 values from each of two concurrent processes give many chances for one writer's
    // read-modify-write to overwrite the other's.
    const int count = 150;
    RegistryStore(RegHive::LocalMachine).WriteValue("Shared", "existing", Str("kept"));
    QProcess a, b;
    a.start(child, {"reg-write", "HKLM", "Shared", "a", QString::number(count)});
    // Writer b spells the key in lower case, so both writers must land in the same key.
    b.start(child, {"reg-write", "HKLM", "shared", "b", QString::number(count)});
    ASSERT_TRUE(a.waitForFinished(30000)) << "writer a did not finish";
    ASSERT_TRUE(b.waitForFinished(30000)) << "writer b did not finish";
    EXPECT_EQ(a.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().constData();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().constData();

    RegistryStore store(RegHive::LocalMachine);
    // Two writers times 150, plus the value written beforehand, makes 301 names: nothing was lost
    // and the earlier value survived.
    EXPECT_EQ(store.ValueNames("Shared").size(), 2 * count + 1);
    for (int i = 0; i < count; ++i) {
        for (const char* prefix : {"a", "b"}) {
            const auto v = store.ReadValue("Shared", prefix + QString::number(i));
            ASSERT_TRUE(v.has_value()) << prefix << i;
            EXPECT_EQ(v->Integer, i);
        }
    }
    EXPECT_EQ(store.ReadValue("Shared", "existing")->String, "kept");
}

TEST_P(RegistryTest, RewrittenNumbersChangeOnlyTheirBytesElseTheFileIsReplaced) {
    RegistryStore store(RegHive::LocalMachine);
    const QString key = "SOFTWARE\\Veltrane\\He3\\Running";
    store.WriteValue("SOFTWARE\\Veltrane\\He3\\Configuration", "OptionDir", Str("/opt/quelvo"));
    store.RewriteValues(key, {{"State", Int(400)}, {"Time", Bin(QByteArray(8, '\1'))}});
    // The hive's inode tells whether a rewrite overwrote the file in place (same inode) or
    // replaced it with a new file (new inode).
    auto inode = [this] {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(HiveFile()).constData(), &st), 0);
        return st.st_ino;
    };
    const auto first = inode();
    const QByteArray before = HiveBytes();

    // 401 has as many digits as 400 and Time keeps its 8 bytes, so every line keeps its length and
    // the file can be patched in place.
    store.RewriteValues(key, {{"State", Int(401)}, {"Time", Bin(QByteArray(8, '\2'))}});
    EXPECT_EQ(inode(), first) << "same lengths: overwritten in place";
    const QByteArray after = HiveBytes();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(store.ReadValue(key, "State")->Integer, 401);
    EXPECT_EQ(store.ReadValue(key, "Time")->Binary, QByteArray(8, '\2'));
    EXPECT_EQ(store.ReadValue("SOFTWARE\\Veltrane\\He3\\Configuration", "OptionDir")->String, "/opt/quelvo");

    // A number with another count of digits, or a new value, needs a new file.
    struct Case {
        const char* name;
        RegValue value;
    } cases[] = {{"State", Int(1000)}, {"SetPoint", Bin(QByteArray(8, '\3'))}};
    for (const Case& c : cases) {
        const auto old = inode();
        store.RewriteValues(key, {{c.name, c.value}});
        EXPECT_NE(inode(), old) << c.name;
        const auto v = store.ReadValue(key, c.name);
        ASSERT_TRUE(v.has_value()) << c.name;
        EXPECT_EQ(v->Integer, c.value.Integer);
        EXPECT_EQ(v->Binary, c.value.Binary);
    }
    // Time, left out of the later rewrites, keeps the value from the in-place rewrite.
    EXPECT_EQ(store.ReadValue(key, "Time")->Binary, QByteArray(8, '\2'));
    EXPECT_EQ(QDir(m_registry.Path()).entryList(QDir::Files), (QStringList{"HKLM.hive", "HKLM.hive.lock"}));
}

// A program killed while it rewrites its record leaves a hive that reads, with
// one of the values it wrote.
TEST_P(RegistryTest, AWriterKilledWhileRewritingLeavesAReadableRecord) {
    const QString child = testing_support::TestBinDir() + "/platform_test_child";
    RegistryStore store(RegHive::LocalMachine);
    store.WriteValue("Other", "kept", Str("yes"));
    // The child is killed after three growing counts of rewrites, so the kill lands at different
    // points of its work.
    for (const qint64 writes : {100, 1000, 3000}) {
        QProcess writer;
        writer.start(child, {"reg-rewrite", "HKLM", "Running"});
        ASSERT_TRUE(writer.waitForStarted(60000));
        qint64 written = 0;
        // The child prints a running count of finished rewrites, one per line, and only the last
        // line read is kept.
        while (written < writes && writer.waitForReadyRead(60000))
            while (writer.canReadLine())
                written = writer.readLine().trimmed().toLongLong();
        ASSERT_GE(written, writes) << writer.readAllStandardError().constData();
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(60000));

        const auto time = store.ReadValue("Running", "Time");
        ASSERT_TRUE(time.has_value());
        ASSERT_EQ(time->Binary.size(), 8);
        double stamp = 0;
        // Time is read as a native double; it must be at least the last count the child reported,
        // since that rewrite had finished.
        std::memcpy(&stamp, time->Binary.constData(), sizeof stamp);
        EXPECT_GE(stamp, double(written)) << "killed after " << writes;
        // State must match the stamp's parity, 100 for even and 101 for odd, so both values must
        // come from the same rewrite: a stamp of 1001 needs 101.
        EXPECT_EQ(store.ReadValue("Running", "State")->Integer, 100 + qint64(stamp) % 2);
        EXPECT_EQ(store.ReadValue("Other", "kept")->String, "yes");
    }
}

QUELVO_UNDER_BOTH_SETTINGS(RegistryTest);
