/*
 * Checks the platform's loading of shared libraries: how Windows library names and paths map to
 * native ones, where the install folder comes from, and how DynamicLibrary loads a file, resolves
 * entry points and refuses files by path and permissions. Before each test the fixture copies the
 * built test library into a fresh temporary folder, so the tests can change the modes of both the
 * folder and the file without touching the build output. Failures show up in ErrorText(), and a
 * required symbol that is missing raises an ELibraryError.
 */
#include "platform/dynamic_library.h"
#include "platform/errors.h"
#include "platform/testing/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

// The cases show the mapping: case is folded to lower, hyphens are dropped, a .dll ending becomes
// .so and lib goes in front, so GPIB-32.DLL becomes libgpib32.so; a name without .dll only gets
// the prefix.
TEST(LibraryNames, WindowsNamesMapToLinuxOnes) {
    const struct {
        const char* windows;
        const char* native;
    } cases[] = {
        {"Turbex.dll", "libturbex.so"},     {"TURBEX.DLL", "libturbex.so"}, {"kyrocomm.dll", "libkyrocomm.so"},
        {"KyroComm.Dll", "libkyrocomm.so"}, {"Nodara.dll", "libnodara.so"}, {"GPIB-32.DLL", "libgpib32.so"},
        {"gpib-32.dll", "libgpib32.so"},    {"My-Ext.DLL", "libmyext.so"},  {"Plain", "libplain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapLibraryName(c.windows), c.native) << c.windows;
}

TEST(LibraryNames, PathsAndInstallFolder) {
    // Backslashes become slashes and the drive letter is kept as it is.
    EXPECT_EQ(NativePath("C:\\Quelvo\\Wizards\\a.wsc"), "C:/Quelvo/Wizards/a.wsc");
    EXPECT_EQ(NativePath("Wizards\\x"), "Wizards/x");
    EXPECT_EQ(JoinPath("/opt/quelvo", "lib.so"), "/opt/quelvo/lib.so");
    // Slashes at the seam collapse to one, whichever side they come from; an empty folder yields
    // the bare name.
    EXPECT_EQ(JoinPath("/opt/quelvo/", "/lib.so"), "/opt/quelvo/lib.so");
    EXPECT_EQ(JoinPath("/opt/quelvo//", "lib.so"), "/opt/quelvo/lib.so");
    EXPECT_EQ(JoinPath("/", "lib.so"), "/lib.so");
    EXPECT_EQ(JoinPath("", "lib.so"), "lib.so");

    // The variable is saved so the test leaves the environment as it found it; only a non-empty
    // saved value is put back, so an empty one ends up unset.
    const QByteArray saved = qgetenv("QUELVO_BIN_DIR");
    qputenv("QUELVO_BIN_DIR", "/opt/quelvo/bin");
    EXPECT_EQ(InstallFolder(), "/opt/quelvo/bin");
    qunsetenv("QUELVO_BIN_DIR");
    // With the variable unset, the install folder falls back to the folder that the test support
    // reports for the built binaries.
    EXPECT_EQ(InstallFolder(), testing_support::TestBinDir());
    if (!saved.isEmpty())
        qputenv("QUELVO_BIN_DIR", saved);
}

namespace {

// A private copy of the test library, so the checks see modes the test sets.
class DynamicLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path() + "/lib";
        // The folder and file modes are pinned to 0755 whatever the umask is, so the refusal
        // checks start from a state that loads.
        ASSERT_TRUE(QDir().mkdir(m_folder));
        ASSERT_EQ(::chmod(QFile::encodeName(m_folder).constData(), 0755), 0);
        m_lib = m_folder + "/libplatform_test_lib.so";
        ASSERT_TRUE(QFile::copy(testing_support::TestBinDir() + "/libplatform_test_lib.so", m_lib));
        ASSERT_EQ(::chmod(QFile::encodeName(m_lib).constData(), 0755), 0);
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_lib;
};

using AnswerFn = int (*)(int);

} // namespace

TEST_F(DynamicLibraryTest, LoadsByAbsolutePathAndResolvesEntryPoints) {
    DynamicLibrary lib;
    ASSERT_TRUE(lib.Load(m_lib)) << lib.ErrorText().toStdString();
    EXPECT_TRUE(lib.IsLoaded());
    EXPECT_EQ(lib.Path(), m_lib);
    // The test library returns 2 * x + 1, so 20 gives 41.
    auto answer = lib.Require<AnswerFn>("platform_test_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(20), 41);

    // A failed Resolve returns null without throwing but leaves its message in ErrorText;
    // RequireSymbol raises the same message as an ELibraryError.
    EXPECT_EQ(lib.Resolve<AnswerFn>("NoSuchEntry"), nullptr);
    EXPECT_EQ(lib.ErrorText(), "Entry point NoSuchEntry not found in " + m_lib);
    try {
        lib.RequireSymbol("NoSuchEntry");
        FAIL() << "no exception";
    } catch (const ELibraryError& e) {
        EXPECT_EQ(e.Message(), "Entry point NoSuchEntry not found in " + m_lib);
        EXPECT_EQ(e.ClassName(), "ELibraryError");
    }
    // After Unload, even a symbol that exists cannot be required.
    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_THROW(lib.RequireSymbol("platform_test_answer"), ELibraryError);
}

TEST_F(DynamicLibraryTest, RefusesWhatCouldLoadForeignCode) {
    struct Case {
        const char* name;
        QString path;
        const char* expected;
    };
    // This relative path names the real library and is still refused, so it is absoluteness that
    // decides, not existence.
    const QString relative = QDir::current().relativeFilePath(m_lib);
    const Case cases[] = {
        {"bare name", "libplatform_test_lib.so", "only an absolute path"},
        {"relative path", relative, "only an absolute path"},
        {"empty", "", "only an absolute path"},
        {"missing file", m_folder + "/libmissing.so", "not found"},
        {"a folder", m_folder, "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so each check sees only the failure for that path.
        DynamicLibrary lib;
        EXPECT_FALSE(lib.Load(c.path));
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_TRUE(lib.ErrorText().contains(c.expected)) << lib.ErrorText().toStdString();
    }

    const QByteArray folder = QFile::encodeName(m_folder), file = QFile::encodeName(m_lib);
    // The same object is reused through the permission checks; the last Load shows that a success
    // clears the error text left by the earlier refusals.
    DynamicLibrary lib;
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    EXPECT_FALSE(lib.Load(m_lib));
    EXPECT_EQ(lib.ErrorText(), "Library " + m_lib + " refused: the folder " + m_folder + " is writable by other users");
    // The group write bit alone is refused as well.
    ASSERT_EQ(::chmod(folder.constData(), 0775), 0);
    EXPECT_FALSE(lib.Load(m_lib));
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);

    // The write bit for others on the file is refused even with the folder back at 0755.
    ASSERT_EQ(::chmod(file.constData(), 0757), 0);
    EXPECT_FALSE(lib.Load(m_lib));
    EXPECT_TRUE(lib.ErrorText().contains("file " + m_lib + " is writable by other users"));
    ASSERT_EQ(::chmod(file.constData(), 0755), 0);

    // A link from a safe folder into an unsafe one is judged by where it leads.
    QTemporaryDir other;
    const QString unsafe = other.path() + "/unsafe";
    ASSERT_TRUE(QDir().mkdir(unsafe));
    // The copy keeps 0755 and only its folder is opened to everyone, so the refusal can only come
    // from the folder of the target.
    ASSERT_TRUE(QFile::copy(m_lib, unsafe + "/copy.so"));
    ASSERT_EQ(::chmod(QFile::encodeName(unsafe).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(unsafe + "/copy.so", m_folder + "/link.so"));
    EXPECT_FALSE(lib.Load(m_folder + "/link.so"));
    EXPECT_TRUE(lib.ErrorText().contains("is writable by other users")) << lib.ErrorText().toStdString();

    if (::geteuid() == 0) { // only root can hand a file to another user
        // An owner id other than root's makes the file foreign; ownership goes back to root
        // afterwards, since this branch only runs as root.
        ASSERT_EQ(::chown(file.constData(), 65534, 65534), 0);
        EXPECT_FALSE(lib.Load(m_lib));
        EXPECT_TRUE(lib.ErrorText().contains("belongs to another user"));
        ASSERT_EQ(::chown(file.constData(), 0, 0), 0);
    }

    // With every mode and owner restored, the same object now loads and its error text is empty.
    ASSERT_TRUE(lib.Load(m_lib)) << lib.ErrorText().toStdString();
    EXPECT_TRUE(lib.ErrorText().isEmpty());
}

TEST_F(DynamicLibraryTest, ALoaderFailureIsReported) {
    // A regular file with ordinary modes passes the path and permission checks, so the failure
    // comes from the system loader, whose message follows the fixed prefix.
    const QString bogus = m_folder + "/libbogus.so";
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no shared object");
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(bogus).constData(), 0644), 0);
    DynamicLibrary lib;
    EXPECT_FALSE(lib.Load(bogus));
    EXPECT_TRUE(lib.ErrorText().startsWith("Library " + bogus + " cannot be loaded: "))
        << lib.ErrorText().toStdString();
}
