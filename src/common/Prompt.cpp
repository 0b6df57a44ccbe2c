/*
 * Answers prompts without a window: text goes to standard error, and each question gets the preset
 * m_answer, echoed in brackets after it.
 */
#include "common/Prompt.h"

#include <cstdio>

namespace parlavox {

void CStderrPrompt::ShowMessage(const std::string& text, PromptIcon icon)
{
    const char* tag = icon == PromptIcon::Error ? "error: " : icon == PromptIcon::Warning ? "warning: " : "";
    std::fprintf(stderr, "%s%s\n", tag, text.c_str());
}

bool CStderrPrompt::AskYesNo(const std::string& text)
{
    std::fprintf(stderr, "%s [%s]\n", text.c_str(), m_answer ? "yes" : "no");
    return m_answer;
}

} // namespace parlavox
