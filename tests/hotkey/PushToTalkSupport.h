/*
 * Stands in for the window and its message boxes in push-to-talk tests. The host keeps flags for
 * the state the calls leave behind and a log for their order. The prompt writes to whatever log it
 * is given, so when that is the host's, boxes and calls fall into one sequence. Tests set the
 * connection, voice and mixer fields directly to choose what push-to-talk is told when it asks.
 */
#pragma once

#include "common/Prompt.h"
#include "hotkey/PushToTalk.h"

#include <functional>
#include <string>
#include <vector>

namespace parlavox::test {

// The main window as push-to-talk sees it: records every call, in order, in one log.
class CRecordingPushToTalkHost final : public IPushToTalkHost {
public:
    bool IsConnected() const override { return connected; }
    bool IsVoiceTransmitting() const override { return voiceTransmitting; }
    void StartTransmit() override
    {
        transmitting = true;
        log.push_back("start");
    }
    void StopTransmit() override
    {
        transmitting = false;
        log.push_back("stop");
    }
    void SetMyselfTalking(bool on) override
    {
        talking = on;
        log.push_back(on ? "talking" : "silent");
    }
    void PlayHotKeySound() override { log.push_back("sound"); }
    void WatchKeys(bool on, const HotKey&) override
    {
        watching = on;
        log.push_back(on ? "watch" : "unwatch");
    }
    int GetMixerSelectInput() const override { return mixerSelectInput; }

    bool connected = true;
    bool voiceTransmitting = false;
    bool transmitting = false;
    bool talking = false;
    bool watching = false;
    int mixerSelectInput = 2;
    std::vector<std::string> log;
};

// Message boxes: logs each one, and runs `whileOpen` as the box's own event loop would.
class CLoggingPrompt final : public IPrompt {
public:
    // Keeps a reference, so the log must outlive the prompt.
    explicit CLoggingPrompt(std::vector<std::string>& log) : m_log(log) {}
    void ShowMessage(const std::string& text, PromptIcon) override
    {
        m_log.push_back("box: " + text);
        messages.push_back(text);
        // Runs between the two log entries, so calls it causes on the host appear inside the box's
        // lifetime.
        if (whileOpen)
            whileOpen();
        m_log.push_back("box closed");
    }
    bool AskYesNo(const std::string&) override { return true; }

    std::vector<std::string> messages;
    std::function<void()> whileOpen;

private:
    std::vector<std::string>& m_log;
};

} // namespace parlavox::test
