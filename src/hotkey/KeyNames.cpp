/*
 * Turns virtual-key codes and whole combinations into display text. GetKeyName tries the table,
 * then the two numbered ranges, then falls back to a single character. GetCombinationText puts the
 * modifiers in a fixed order and adds the key's name last.
 */
#include "hotkey/KeyNames.h"

#include <string_view>
#include <utility>

namespace parlavox {

namespace {

// Codes missing here, such as letters and digits, fall through to the later steps of GetKeyName.
constexpr std::pair<int, std::string_view> kNamedKeys[] = {
    {1, "LBtn"},      {2, "RBtn"},       {3, "Cancel"},     {4, "MBtn"},     {8, "Back"},
    {9, "Tab"},       {12, "Clear"},     {13, "Ret"},       {16, "Shift"},   {17, "Ctrl"},
    {18, "Alt"},      {19, "Pause"},     {20, "Caps"},      {27, "Esc"},     {32, "Spc"},
    {33, "Page up"},  {34, "Page down"}, {35, "End"},       {36, "Home"},    {37, "Left"},
    {38, "Up"},       {39, "Right"},     {40, "Down"},      {41, "Select"},  {42, "Print"},
    {43, "Exec"},     {44, "Print Scrn"}, {45, "Insert"},   {46, "Del"},     {47, "Hlp"},
    {91, "LWin"},     {92, "RWin"},      {93, "App"},       {106, "Mul"},    {107, "Add"},
    {108, "Sep"},     {109, "Sub"},      {110, "Dec"},      {111, "Div"},    {144, "NumLck"},
    {145, "Scroll"},  {160, "LShift"},   {161, "RShift"},   {162, "LCtrl"},  {163, "RCtrl"},
    {164, "LAlt"},    {165, "RAlt"},
};

// Both ends are included, and a key is named by its distance from the first: 101 gives "Num5" and
// 116 gives "F5".
constexpr int kNum0 = 96, kNum9 = 105, kF1 = 112, kF12 = 123;

// The separator goes in only after earlier text, so an absent modifier leaves no stray " + ".
void AppendPart(std::string& text, const std::string& part)
{
    if (!text.empty())
        text += " + ";
    text += part;
}

} // namespace

// g++ 12 at -O2 reports a false -Wrestrict in libstdc++'s operator+(const char*, string&&)
// inlined below (GCC bug 105329, mended in g++ 13): the two buffers never overlap.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// The fallback takes any code, so it must come last. It uses the low byte only: 321 gives "A", as
// 65 does.
std::string GetKeyName(int code)
{
    for (const auto& [namedCode, name] : kNamedKeys) {
        if (namedCode == code)
            return std::string(name);
    }
    if (code >= kNum0 && code <= kNum9)
        return "Num" + std::to_string(code - kNum0);
    if (code >= kF1 && code <= kF12)
        return "F" + std::to_string(code - kF1 + 1);
    // The code as one 8-bit character of the program's code page.
    return std::string(1, static_cast<char>(static_cast<unsigned char>(code & 0xFF)));
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

std::string GetCombinationText(const HotKey& hotKey)
{
    std::string text;
    if (hotKey.win)
        text = "Win";
    if (hotKey.ctrl)
        AppendPart(text, "Ctrl");
    if (hotKey.alt)
        AppendPart(text, "Alt");
    if (hotKey.shift)
        AppendPart(text, "Shift");
    // Key 0 means no key; GetKeyName would turn it into a NUL character.
    if (hotKey.key != 0)
        AppendPart(text, GetKeyName(hotKey.key));
    return text;
}

} // namespace parlavox
