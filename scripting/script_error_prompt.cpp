/*
 * Keeps one process-wide slot holding the factory that creates the script error prompt, and builds
 * prompts from it. SetScriptErrorPromptFactory stores the given factory, and
 * ResetScriptErrorPromptFactory resets the slot. CreateScriptErrorPrompt calls the stored factory,
 * or returns the headless prompt, which answers Abort at once.
 */
#include "scripting/script_error_prompt.h"

#include "platform/process_wide.h"

using namespace TimedMessageBox;

namespace {

platform::ProcessWide<TScriptErrorPromptFactory>& PromptFactorySlot() {
    static platform::ProcessWide<TScriptErrorPromptFactory> slot(
        [] { return std::make_unique<TScriptErrorPromptFactory>(); });
    return slot;
}

// Without a dialog nobody can answer: abort, so a failing step is never retried for ever.
class THeadlessErrorPrompt : public IScriptErrorPrompt {
public:
    TTMBReturnValues Show(TSeverity, const QString&, unsigned) override { return tmbAbort; }
};

} // namespace

void SetScriptErrorPromptFactory(TScriptErrorPromptFactory factory) {
    PromptFactorySlot().Set(std::make_unique<TScriptErrorPromptFactory>(std::move(factory)));
}

void ResetScriptErrorPromptFactory() { PromptFactorySlot().Reset(); }

std::unique_ptr<IScriptErrorPrompt> CreateScriptErrorPrompt() {
    // An empty std::function converts to false, so installing an empty factory also falls back to
    // the headless prompt.
    if (const TScriptErrorPromptFactory& factory = PromptFactorySlot().Ref())
        return factory();
    return std::make_unique<THeadlessErrorPrompt>();
}
