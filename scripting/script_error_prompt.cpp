#include "scripting/script_error_prompt.h"

using namespace TimedMessageBox;

namespace {

TScriptErrorPromptFactory& PromptFactory() {
    static TScriptErrorPromptFactory factory;
    return factory;
}

// Without a dialog nobody can answer: abort, so a failing step is never retried for ever.
class THeadlessErrorPrompt : public IScriptErrorPrompt {
public:
    TTMBReturnValues Show(TSeverity, const QString&, unsigned) override { return tmbAbort; }
};

} // namespace

void SetScriptErrorPromptFactory(TScriptErrorPromptFactory factory) { PromptFactory() = std::move(factory); }

std::unique_ptr<IScriptErrorPrompt> CreateScriptErrorPrompt() {
    if (PromptFactory())
        return PromptFactory()();
    return std::make_unique<THeadlessErrorPrompt>();
}
