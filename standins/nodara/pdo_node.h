#pragma once
// Node 1: no device of its own, only the sender of the field PDO that the
// first-generation back-end defines for it. It accepts the network start and
// the PDO definition; it has no object dictionary.

#include "standins/nodara/sim_node.h"

namespace nodara {

class PdoNode : public SimNode {
public:
    using SimNode::SimNode;
    const char* Kind() const override { return "pdo"; }

    SdoAnswer Read(std::uint16_t, std::uint8_t, std::vector<std::uint8_t>&) override {
        return SdoAnswer::Abort(kAbortNoObject);
    }
    SdoAnswer Write(std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>&) override {
        return SdoAnswer::Abort(kAbortNoObject);
    }
    bool SetParameter(const std::string&, const std::string&) override { return false; }
    bool GetParameter(const std::string& key, std::string& value) override {
        if (key != "operational")
            return false;
        value = m_bOperational ? "1" : "0";
        return true;
    }
};

} // namespace nodara
