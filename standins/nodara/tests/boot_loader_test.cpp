// The simulated module's boot loader as the flash procedure drives it, and
// the state that outlives a process.

#include "standins/nodara/nodara_api.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include "flashtool/crc32.h"
#include "platform/dynamic_library.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "standins/host_system_temperature.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

QString LibraryPath() {
    return platform::JoinPath(platform::InstallFolder(), platform::MapLibraryName(QStringLiteral("Nodara.dll")));
}

// The library's transfers on node 15, through the exported entry points.
class Bus {
public:
    Bus() {
        if (!m_lib.Load(LibraryPath()))
            throw std::runtime_error(m_lib.ErrorText().toStdString());
        initBoard = m_lib.Require<decltype(&ZV_InitBoard)>("ZV_InitBoard");
        addNode = m_lib.Require<decltype(&ZV_AddNode)>("ZV_AddNode");
        searchNode = m_lib.Require<decltype(&ZV_SearchNode)>("ZV_SearchNode");
        setOperational = m_lib.Require<decltype(&ZV_SetOperational)>("ZV_SetOperational");
        readSdo = m_lib.Require<decltype(&ZV_ReadSDO)>("ZV_ReadSDO");
        writeSdo = m_lib.Require<decltype(&ZV_WriteSDO)>("ZV_WriteSDO");
        readPdo = m_lib.Require<decltype(&ZV_ReadPDO)>("ZV_ReadPDO");
    }
    void Connect() {
        ASSERT_EQ(initBoard(&board, 0, 0, 0, 0), 0);
        ASSERT_EQ(addNode(board, 15, 401, 0, 500, 3), 0);
        ASSERT_EQ(searchNode(board, 15), 0);
    }
    std::int16_t Write(std::uint16_t index, std::uint8_t sub, const Bytes& value) {
        return writeSdo(board, 15, 1, index, sub, static_cast<std::uint16_t>(value.size()), value.data(), conf);
    }
    template <typename T>
    std::int16_t WriteValue(std::uint16_t index, std::uint8_t sub, T value) {
        Bytes b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        return Write(index, sub, b);
    }
    std::int16_t Read(std::uint16_t index, std::uint8_t sub) {
        return readSdo(board, 15, 1, index, sub, &length, data, conf);
    }
    std::uint32_t ReadU32(std::uint16_t index, std::uint8_t sub) {
        EXPECT_EQ(Read(index, sub), 0);
        std::uint32_t v = 0;
        std::memcpy(&v, data, std::min<std::size_t>(length, 4));
        return v;
    }
    float ReadF32(std::uint16_t index, std::uint8_t sub) {
        EXPECT_EQ(Read(index, sub), 0);
        float v = 0;
        std::memcpy(&v, data, std::min<std::size_t>(length, 4));
        return v;
    }
    std::uint32_t Abort() const {
        std::uint32_t v;
        std::memcpy(&v, conf, 4);
        return v;
    }
    int PdosWaiting() {
        int n = 0;
        std::uint8_t node, pdo, len, bytes[8];
        while (readPdo(board, &node, &pdo, &len, bytes) == 0) {
            EXPECT_EQ(node, 15);
            EXPECT_EQ(pdo, 1);
            EXPECT_EQ(len, 8);
            ++n;
        }
        return n;
    }
    // Domain buffer: byte count, offset high word, offset low word, data.
    static Bytes Domain(std::uint32_t offset, const Bytes& bytes) {
        Bytes d = {std::uint8_t(bytes.size()), std::uint8_t(bytes.size() >> 8),
                   std::uint8_t(offset >> 16), std::uint8_t(offset >> 24),
                   std::uint8_t(offset),       std::uint8_t(offset >> 8)};
        d.insert(d.end(), bytes.begin(), bytes.end());
        return d;
    }

    std::uint16_t board = 0;
    std::uint16_t length = 0;
    std::uint8_t data[256] = {};
    std::uint8_t conf[4] = {};
    decltype(&ZV_InitBoard) initBoard;
    decltype(&ZV_AddNode) addNode;
    decltype(&ZV_SearchNode) searchNode;
    decltype(&ZV_SetOperational) setOperational;
    decltype(&ZV_ReadSDO) readSdo;
    decltype(&ZV_WriteSDO) writeSdo;
    decltype(&ZV_ReadPDO) readPdo;

private:
    platform::DynamicLibrary m_lib;
};

class BootLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        qunsetenv("NODARA_SIM_DIR");
        m_sim = std::make_unique<nodara_testing::SimControl>(LibraryPath());
        ASSERT_EQ(m_sim->Reset(), 0);
        ASSERT_EQ(m_sim->SetParameter(15, "chipsize", "8"), 0);
        ASSERT_EQ(m_sim->SetParameter(15, "sectorsize", "1024"), 0);
        ASSERT_EQ(m_sim->SetParameter(15, "domainsize", "64"), 0);
        m_bus.Connect();
    }
    void TearDown() override { qunsetenv("NODARA_SIM_DIR"); }

    // Clears the sector buffer and fills it in domain chunks.
    void LoadSector(std::uint32_t start, const Bytes& sector) {
        ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F10, 4, 1), 0);
        for (std::size_t i = 0; i < sector.size(); i += 58) {
            Bytes chunk(sector.begin() + i, sector.begin() + std::min(sector.size(), i + 58));
            ASSERT_EQ(m_bus.Write(0x5F10, 6, Bus::Domain(start + std::uint32_t(i), chunk)), 0);
        }
    }

    std::unique_ptr<nodara_testing::SimControl> m_sim;
    Bus m_bus;
};

TEST_F(BootLoaderTest, RebootsIntoTheLoaderAndBack) {
    EXPECT_EQ(m_bus.WriteValue<std::uint8_t>(0x5FFF, 2, 0), 4) << "the application has no loader objects";
    EXPECT_EQ(m_bus.WriteValue<std::uint32_t>(0x5FFF, 1, 12345), 4);
    EXPECT_EQ(m_bus.Abort(), 0x06090030u);
    ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5FFF, 1, m_sim->RebootKey()), 0);
    EXPECT_EQ(m_sim->Get(15, "mode"), "loader");
    EXPECT_EQ(m_bus.WriteValue<std::uint8_t>(0x5FFF, 2, 0), 0);
    EXPECT_EQ(m_bus.Read(0x2000, 0), 4) << "no application running";
    EXPECT_EQ(m_bus.Read(0x2240, 1), 4) << "first part number source is the application's";
    ASSERT_EQ(m_bus.Read(0x5F04, 1), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(m_bus.data), "KH3-1001 B2");
    ASSERT_EQ(m_bus.Read(0x1009, 0), 0);

    // Geometry.
    EXPECT_EQ(m_bus.ReadU32(0x5F10, 1), 1023u);
    EXPECT_EQ(m_bus.ReadU32(0x5F10, 5), 64u);
    EXPECT_EQ(m_bus.ReadU32(0x5F0B, 5), 8u);
    EXPECT_EQ(m_bus.ReadU32(0x5F0B, 8), 1u);
    EXPECT_EQ(m_bus.ReadU32(0x5F10, 7), 0xFFu);
    EXPECT_EQ(m_bus.ReadU32(0x5C00, 0), 0u);
    m_sim->SetParameter(15, "busy", "1");
    EXPECT_EQ(m_bus.ReadU32(0x5C00, 0), 1u);

    // A new image whose module CRC is not written yet, as a flash that
    // stopped half-way leaves it: the loader will not start it, and keeps
    // waiting with everything as it was.
    const std::string info = std::string("Module name:X") + '\0' + "Revision:2.31" + '\0';
    ASSERT_EQ(m_sim->WriteFlash(15, 0, 0, reinterpret_cast<const std::uint8_t*>(info.data()),
                                static_cast<std::uint32_t>(info.size())),
              0);
    Bytes flash(8192);
    ASSERT_EQ(m_sim->ReadFlash(15, 0, 0, flash.data(), 8192), 0);
    const std::uint32_t crc = TCrc32::Of(flash.data(), flash.size());
    for (const std::uint32_t moduleCrc : {0u, crc + 1}) {
        SCOPED_TRACE(moduleCrc);
        ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5F0B, 2, moduleCrc), 0);
        EXPECT_EQ(m_bus.WriteValue<std::uint32_t>(0x5FFF, 1, m_sim->RebootKey()), 4);
        EXPECT_EQ(m_bus.Abort(), 0x08000022u);
        EXPECT_EQ(m_sim->Get(15, "mode"), "loader");
        EXPECT_EQ(m_bus.WriteValue<std::uint8_t>(0x5FFF, 2, 0), 0) << "the loader still answers";
        EXPECT_EQ(m_bus.ReadU32(0x5F0B, 2), moduleCrc);
        Bytes after(8192);
        ASSERT_EQ(m_sim->ReadFlash(15, 0, 0, after.data(), 8192), 0);
        EXPECT_EQ(after, flash);
    }

    // With its CRC written, back to the application, which reports the
    // revision of its image.
    ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5F0B, 2, crc), 0);
    ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5FFF, 1, m_sim->RebootKey()), 0);
    EXPECT_EQ(m_sim->Get(15, "mode"), "app");
    EXPECT_EQ(m_bus.ReadU32(0x2000, 0), 0u);
    ASSERT_EQ(m_bus.Read(0x100A, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(m_bus.data), "2.31");
}

// A module comes with an application in its flash whose module CRC agrees,
// whatever its geometry or fill byte: its loader starts it again.
TEST_F(BootLoaderTest, AModuleComesWithAnApplicationItsLoaderStarts) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> parameters;
    } cases[] = {
        {"as set up", {}},
        {"two chips", {{"chips", "2"}, {"chipsize", "4"}}},
        {"erased to zeros", {{"fill", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [key, value] : c.parameters)
            ASSERT_EQ(m_sim->SetParameter(15, key, value), 0);
        const std::uint16_t chips = static_cast<std::uint16_t>(std::stoi(m_sim->Get(15, "chips")));
        const std::uint32_t chipBytes = 1024u * static_cast<std::uint32_t>(std::stoi(m_sim->Get(15, "chipsize")));
        std::uint32_t sum = 0;
        for (std::uint16_t chip = 0; chip < chips; ++chip) {
            Bytes flash(chipBytes);
            ASSERT_EQ(m_sim->ReadFlash(15, chip, 0, flash.data(), chipBytes), 0);
            sum += TCrc32::Of(flash.data(), flash.size());
        }
        EXPECT_EQ(m_sim->Get(15, "modulecrc"), std::to_string(sum));
        ASSERT_EQ(m_bus.Read(0x100A, 0), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(m_bus.data), "1.00") << "the revision its flash holds";

        ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5FFF, 1, m_sim->RebootKey()), 0);
        EXPECT_EQ(m_bus.ReadU32(0x5F0B, 2), sum);
        ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5FFF, 1, m_sim->RebootKey()), 0) << "the loader starts it";
        EXPECT_EQ(m_sim->Get(15, "mode"), "app");
    }
}

TEST_F(BootLoaderTest, ErasesProgramsAndChecksSectors) {
    ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5FFF, 1, m_sim->RebootKey()), 0);
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x1800, 2, 0xFF), 0);
    ASSERT_EQ(m_bus.setOperational(m_bus.board, 15), 0);

    Bytes sector(1024);
    for (std::size_t i = 0; i < sector.size(); ++i)
        sector[i] = static_cast<std::uint8_t>(i * 7 + 3);
    LoadSector(1024, sector);
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F10, 3, 1), 0);
    EXPECT_EQ(m_bus.ReadU32(0x5F10, 2), TCrc32::Of(sector.data(), sector.size()));

    // Erase, then program: each command ends with status 1 and a PDO.
    ASSERT_EQ(m_bus.WriteValue<std::uint16_t>(0x5F11, 1, 0), 0);
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F11, 5, 1), 0);
    EXPECT_EQ(m_bus.ReadU32(0x5F11, 1), 1u);
    EXPECT_EQ(m_bus.PdosWaiting(), 1);
    ASSERT_EQ(m_bus.WriteValue<std::uint16_t>(0x5F11, 1, 0), 0);
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F11, 7, 1), 0);
    EXPECT_EQ(m_bus.PdosWaiting(), 1);

    Bytes image(8192, 0xFF);
    std::copy(sector.begin(), sector.end(), image.begin() + 1024);
    Bytes flash(8192);
    ASSERT_EQ(m_sim->ReadFlash(15, 0, 0, flash.data(), 8192), 0);
    EXPECT_EQ(flash, image);
    EXPECT_EQ(m_bus.ReadU32(0x5F0B, 1), TCrc32::Of(image.data(), image.size()));

    // A sector corrupted on its way fails the sector CRC.
    ASSERT_EQ(m_sim->InjectCorruption(15, 0x5F10, 6, 1), 0);
    LoadSector(2048, sector);
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F10, 3, 1), 0);
    EXPECT_NE(m_bus.ReadU32(0x5F10, 2), TCrc32::Of(sector.data(), sector.size()));

    // Without the transmit PDO switched on, commands send no PDO.
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x1800, 2, 0), 0);
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F11, 7, 1), 0);
    EXPECT_EQ(m_bus.PdosWaiting(), 0);

    // Module CRC is kept.
    ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5F0B, 2, 0xDEADBEEF), 0);
    EXPECT_EQ(m_bus.ReadU32(0x5F0B, 2), 0xDEADBEEFu);
}

TEST_F(BootLoaderTest, RefusesBadDomainTransfers) {
    ASSERT_EQ(m_bus.WriteValue<std::uint32_t>(0x5FFF, 1, m_sim->RebootKey()), 0);
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F10, 4, 1), 0);
    struct Case {
        const char* name;
        Bytes domain;
        std::uint32_t abort;
    };
    Bytes wrongCount = Bus::Domain(0, Bytes(10, 1));
    wrongCount[0] = 11;
    const std::vector<Case> cases = {
        {"count disagrees with length", wrongCount, 0x06070010},
        {"longer than the domain size", Bus::Domain(0, Bytes(59, 1)), 0x06070010},
        {"shorter than its header", Bytes{1, 0, 0}, 0x06070010},
        {"crosses the sector end", Bus::Domain(1020, Bytes(8, 1)), 0x06090030},
        {"past the chip", Bus::Domain(8192, Bytes(8, 1)), 0x06090030},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F10, 4, 1), 0);
        EXPECT_EQ(m_bus.Write(0x5F10, 6, c.domain), 4);
        EXPECT_EQ(m_bus.Abort(), c.abort);
    }
    ASSERT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F10, 4, 1), 0);
    EXPECT_EQ(m_bus.WriteValue<std::uint8_t>(0x5F11, 7, 1), 4) << "nothing loaded to program";
    EXPECT_EQ(m_bus.WriteValue<std::uint16_t>(0x5F0B, 9, 1), 4) << "one chip only";
}

std::int64_t g_nowMs = 0;
std::int64_t NowMs() { return g_nowMs; }

// One insert in one host: the CAN network's folder that the host stand-ins
// share with the module, under the lab's settings and the pinned ones (the
// temperature is a text with a decimal point whatever the locale).
class NodaraInsert : public testing_support::HostileSettingsTest {
protected:
    NodaraInsert() { qputenv("NODARA_SIM_DIR", m_dir.path().toLocal8Bit()); }
    ~NodaraInsert() override { qunsetenv("NODARA_SIM_DIR"); }

    QString SystemTemperatureFile() const { return m_dir.path() + QStringLiteral("/system-temperature"); }
    void WriteSystemTemperature(const QByteArray& text) {
        QFile f(SystemTemperatureFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray SystemTemperatureText() const {
        QFile f(SystemTemperatureFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

// The insert sits in the host's chamber: while it is warm its thermometer
// follows the system temperature a host stand-in leaves in the state folder,
// and its pump cools the pot below it only once helium-3 condenses there.
TEST_P(NodaraInsert, TheModulesThermometerFollowsTheHostsSystemTemperature) {
    nodara_testing::SimControl sim(LibraryPath());
    ASSERT_EQ(sim.SetClock(&NowMs), 0);
    WriteSystemTemperature("20\n");
    ASSERT_EQ(sim.Reset(), 0);
    // The simulator's texts carry a decimal point whatever the locale.
    const auto number = [](const std::string& text) { return QByteArray::fromStdString(text).toDouble(); };
    const auto temperature = [&] { return number(sim.Get(15, "temperature")); };
    EXPECT_DOUBLE_EQ(temperature(), 20.0) << "a module that has sat in the host at 20 K";

    WriteSystemTemperature("4.2\n");
    g_nowMs += 300000;
    EXPECT_NEAR(temperature(), 4.2, 0.01);

    Bus bus;
    bus.Connect();
    ASSERT_EQ(bus.WriteValue<std::uint32_t>(0x6500, 17, 1350), 0);
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6500, 1, 1), 0);
    g_nowMs += 600000;
    EXPECT_NEAR(temperature(), 4.2, 0.01) << "nothing condensed at 4.2 K to pump on";
    WriteSystemTemperature("1.8\n");
    g_nowMs += 600000;
    EXPECT_NEAR(temperature(), 0.3, 0.01) << "the pumped pot";

    // A text that is no temperature is none: the module's own bath again.
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6500, 1, 0), 0);
    WriteSystemTemperature("warm\n");
    g_nowMs += 600000;
    EXPECT_NEAR(temperature(), number(sim.Get(15, "bath")), 0.01);
    sim.SetClock(nullptr);
    sim.Reset();
}

// The console drives the module through a cool-down to its lowest set
// points, circulation at 0.4 K and a warm-up, and reads the helium-3
// pressure all along: the insert holds its set point with the heater
// working (an idle heater above the set point would send the console from
// circulation into one-shot operation), and the gauge shows the charge in
// place, never what the console takes for a leak or for a charge that needs
// cleaning.
TEST_P(NodaraInsert, TheInsertCirculatesAtTheConsolesLowestSetPointsWithItsChargeInPlace) {
    nodara_testing::SimControl sim(LibraryPath());
    ASSERT_EQ(sim.SetClock(&NowMs), 0);
    WriteSystemTemperature("300\n");
    ASSERT_EQ(sim.Reset(), 0);
    Bus bus;
    bus.Connect();
    // The lowest and highest pressure the gauge shows over a run of seconds,
    // read every 5 s as the console polls.
    struct Range {
        float lowest = 1e9f, highest = -1e9f;
    };
    const auto run = [&](int seconds) {
        Range r;
        for (int s = 0; s < seconds; s += 5) {
            g_nowMs += 5000;
            const float torr = bus.ReadF32(0x6050, 3);
            r.lowest = std::min(r.lowest, torr);
            r.highest = std::max(r.highest, torr);
        }
        return r;
    };
    // The console's defaults: "Leaked out?" below 30 torr with the pump
    // running, "consider cleaning" above 425 / 0.95 + 25 at high
    // temperatures.
    const Range warm = run(60);
    EXPECT_GE(warm.lowest, 30.0f);
    EXPECT_LE(warm.highest, 425.0 / 0.95 + 25.0);

    // The host cools the chamber; the pump runs at the console's fastest
    // step, the circuit open, the helium-3 controller at 0.4 K.
    WriteSystemTemperature("1.7\n");
    ASSERT_EQ(bus.WriteValue<std::uint32_t>(0x6500, 17, (75 * 1000 + 30) / 60), 0);
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6500, 1, 1), 0);
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6200, 2, 1), 0);
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6200, 1, 0), 0);
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6002, 1, 0), 0);
    ASSERT_EQ(bus.WriteValue<float>(0x6000, 1, 0.4f), 0);
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6000, 4, 1), 0);
    const Range circulating = run(3600);
    EXPECT_GE(circulating.lowest, 30.0f);
    EXPECT_NEAR(bus.ReadF32(0x6001, 4), 0.4, 0.4 * 0.005);
    EXPECT_GT(bus.ReadF32(0x6002, 2) * 1000, 0.002) << "mA: the heater holds the set point";
    ASSERT_EQ(bus.Read(0x6001, 5), 0);
    EXPECT_EQ(bus.data[0], 6) << "stable";

    // Warm-up: the controller off, the pump stopped, the host warm again.
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6000, 4, 0), 0);
    ASSERT_EQ(bus.WriteValue<std::uint8_t>(0x6500, 1, 0), 0);
    WriteSystemTemperature("300\n");
    const Range warmingUp = run(600);
    EXPECT_GE(warmingUp.lowest, 30.0f);
    EXPECT_LE(warmingUp.highest, 425.0 / 0.95 + 25.0);
    sim.SetClock(nullptr);
    sim.Reset();
}

// The host stand-ins' side: the temperature whole, with a decimal point, and
// a write that fails (the file's place taken by a folder) leaves no
// temporary file and is made with the next temperature given, also the same.
TEST_P(NodaraInsert, TheHostLeavesItsSystemTemperatureWholeAndWritesAgainAfterAFailure) {
    standin_shared::TSystemTemperatureWriter writer;
    writer.Write(4.25);
    EXPECT_EQ(SystemTemperatureText(), "4.25\n");
    EXPECT_EQ(standin_shared::ParseSystemTemperature(SystemTemperatureText().toStdString()), 4.25);

    ASSERT_TRUE(QFile::remove(SystemTemperatureFile()));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("system-temperature")));
    writer.Write(1.5);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList()) << "no temporary file left";
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("system-temperature")));
    writer.Write(1.5);
    EXPECT_EQ(SystemTemperatureText(), "1.5\n");
}

QUELVO_UNDER_BOTH_SETTINGS(NodaraInsert);

TEST(NodaraState, OutlivesTheProcessInTheSimulationFolder) {
    QTemporaryDir dir;
    qputenv("NODARA_SIM_DIR", dir.path().toLocal8Bit());
    nodara_testing::SimControl sim(LibraryPath());
    ASSERT_EQ(sim.Reset(), 0);
    ASSERT_EQ(sim.SetParameter(15, "chips", "2"), 0);
    ASSERT_EQ(sim.SetParameter(15, "chipsize", "4"), 0);
    ASSERT_EQ(sim.InjectFault(15, 0x5F10, 1, 10, 0, 1), 0);
    Bytes factory(4096);
    ASSERT_EQ(sim.ReadFlash(15, 0, 0, factory.data(), 4096), 0);

    QProcess child;
    child.start(platform::JoinPath(testing_support::TestBinDir(), "nodara_sim_child"), {LibraryPath()});
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "the step that failed in the child";

    ASSERT_EQ(sim.Reload(), 0);
    EXPECT_EQ(sim.Get(15, "mode"), "loader");
    EXPECT_EQ(sim.Get(15, "modulecrc"), "1234");
    Bytes chip1(4096), chip0(4096);
    ASSERT_EQ(sim.ReadFlash(15, 1, 0, chip1.data(), 4096), 0);
    ASSERT_EQ(sim.ReadFlash(15, 0, 0, chip0.data(), 4096), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(chip1[i], 0xA0 + i);
    EXPECT_EQ(chip1[16], 0xFF);
    EXPECT_EQ(chip0, factory) << "chip 1 was erased and programmed, chip 0 not";

    QFile log(dir.path() + "/transfers.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("SDO R 15 5F10:1 rslt=10")) << text.toStdString();
    EXPECT_TRUE(text.contains("SDO W 15 5F11:7 len=1 data=01 rslt=0"));
    qunsetenv("NODARA_SIM_DIR");
    sim.Reset();
}

} // namespace
