#pragma once

#include "common/Result.h"

#include <string>

namespace parlavox {

enum class PromptIcon { Information, Warning, Error };

// Modal messages to the user, for the window's side only: the desktop program shows a message
// box, tests answer from a script. The core never calls it; it returns Failures (Result.h).
// Thread contract: called only on the thread that owns the user interface (or the test's).
class IPrompt {
public:
    virtual ~IPrompt() = default;
    virtual void ShowMessage(const std::string& text, PromptIcon icon = PromptIcon::Information) = 0;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
};

// Shows the message of `result` when it failed; true when it worked. For the callers of the
// core, which returns its failures and never shows them.
template <typename T>
bool ShowIfFailed(IPrompt& prompt, const Result<T>& result, PromptIcon icon = PromptIcon::Information)
{
    if (result.Failed()) {
        prompt.ShowMessage(result.GetFailure().message, icon);
    }
    return !result.Failed();
}

} // namespace parlavox
