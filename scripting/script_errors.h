#pragma once
// Exceptions of the script engine. Extensions raise EWizScriptRunError for a
// failed instruction and EWizScriptAbort to end a script at the operator's
// request.

#include "platform/errors.h"

QUELVO_DECLARE_EXCEPTION(EWizScriptError, Exception);
QUELVO_DECLARE_EXCEPTION(EWizScriptAbort, Exception);
QUELVO_DECLARE_EXCEPTION(EWizScriptRunError, EWizScriptError);
QUELVO_DECLARE_EXCEPTION(EWizScriptCompileError, EWizScriptError);
QUELVO_DECLARE_EXCEPTION(EWizScriptNotAReference, EWizScriptRunError);
QUELVO_DECLARE_EXCEPTION(EWizScriptNoSuchInstr, EWizScriptRunError);
QUELVO_DECLARE_EXCEPTION(EEvalExprError, EWizScriptRunError);
