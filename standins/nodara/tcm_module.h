#pragma once
// The second thermometer module (node 2): a resistance bridge that measures
// once its set-up has switched the measurement on.

#include "standins/nodara/sim_node.h"

namespace nodara {

class TcmModule : public SimNode {
public:
    TcmModule(Network& network, std::uint8_t node);
    const char* Kind() const override { return "tcm"; }

    SdoAnswer Read(std::uint16_t index, std::uint8_t sub, std::vector<std::uint8_t>& value) override;
    SdoAnswer Write(std::uint16_t index, std::uint8_t sub, const std::vector<std::uint8_t>& value) override;
    bool SetParameter(const std::string& key, const std::string& value) override;
    bool GetParameter(const std::string& key, std::string& value) override;

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_Stored;
    std::uint8_t m_iMeasurement = 1;
};

} // namespace nodara
