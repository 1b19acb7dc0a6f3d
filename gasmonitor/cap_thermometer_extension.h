#pragma once
// Script extension "CapThermometer": calibrates and reads a capacitance
// thermometer through the LCR meter driver. A table of calibration points
// (temperature against capacitance) turns a capacitance into a temperature
// by a straight line through the two points nearest to it.

#include "gasmonitor/lcr_gpib.h"
#include "scripting/instruction_words.h"

#include <memory>
#include <vector>

inline constexpr int kCapThermReadingEvent = 110;

class TCapThermTablePoint {
public:
    double TimeStamp = 0; // seconds
    double Temperature = 0, DelTemp = 0;
    double Capacitance = 0, DelCap = 0;
};

class TLinearTable {
public:
    // The temperature at a capacitance; 0 with fewer than two points. Two
    // nearest points of equal capacitance raise EZeroDivide.
    double InterpolateTemp(double C);
    void Add(const TCapThermTablePoint& point) { m_TablePts.push_back(std::make_unique<TCapThermTablePoint>(point)); }
    void Clear() { m_TablePts.clear(); }
    const std::vector<std::unique_ptr<TCapThermTablePoint>>& Points() const { return m_TablePts; }

    double a = 0; // intercept of the last interpolation
    double b = 0; // slope of the last interpolation

private:
    std::vector<std::unique_ptr<TCapThermTablePoint>> m_TablePts;
};

class TCapThermExtensionImpl {
public:
    // Opens the meter at address 17 (raises ELCRCommError).
    TCapThermExtensionImpl();
    std::unique_ptr<TLCRGPIB> m_CapTherm;
    TLinearTable m_Table;
};

class TCapThermometerExtension : public TExtensionLevel<TCapThermometerExtension, TNullScriptExtension> {
public:
    enum {
        AddPtToCapThermTable,
        ResetCapThermTable,
        WaitForCapThermReading,
        GetCapThermTemperature,
        GetCapThermCapacitance,
        DoShortCorrection,
        DoOpenCorrection,
        DoLoadCorrection,
        SetCapThermParameters,
        NumOwn
    };

    explicit TCapThermometerExtension(TBasicScriptEngine* pBasicScriptEngine);
    ~TCapThermometerExtension() override;

    static const TInstructionWords kWords;

    TScriptValue QueryEvent(int theEvent) override;

    TCapThermExtensionImpl& Impl() { return *pImpl; }

private:
    friend TExtensionLevel;
    TScriptValue ExecuteOwn(int Instruction, int NumParameters);
    void AddPoint(int NumParameters);
    std::unique_ptr<TCapThermExtensionImpl> pImpl;
};
