#pragma once

#include "common/Prompt.h"

#include <string>
#include <vector>

namespace parlavox::test {

// Keeps every message instead of showing it and answers questions from `answer`.
class CRecordingPrompt final : public IPrompt {
public:
    void ShowMessage(const std::string& text, PromptIcon) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool answer = true;
};

} // namespace parlavox::test
