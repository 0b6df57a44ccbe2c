#pragma once

#include "common/Notice.h"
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
    // Whether to go on with a server whose key changed, or that offers no encryption any more:
    // true to trust the server as it is now; refusing is the default. The desktop program
    // shows both keys in a dialog of its own; otherwise it is a Yes/No question.
    virtual bool AskTrustServerKey(const ServerKeyQuestion& question)
    {
        return AskYesNo(question.text + "\n\n" + TrustServerKeyQuestion(question));
    }

    // The question the answer is to: "Trust the new key and connect?" or, for a server that
    // offers no encryption any more, "Connect without encryption?".
    static std::string TrustServerKeyQuestion(const ServerKeyQuestion& question)
    {
        return question.downgrade ? "Connect without encryption?" : "Trust the new key and connect?";
    }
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
