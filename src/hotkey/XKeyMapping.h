#pragma once

#include <cstdint>

namespace parlavox {

// The virtual-key code of an X key symbol (the unshifted symbol of the key, as the keyboard
// map gives it at level 0), or 0 when the symbol has no code. Letters give their capital
// ("a" and "A" give 65), digits their character, the keypad keys their own codes; left and
// right modifiers keep their sides (Control_L 162, Super_R 92); AltGr counts as right Alt.
int VirtualKeyFromKeysym(uint32_t keysym);

// The other way: the X key symbol of a virtual-key code (letters in lower case, the keypad's
// digits as keypad digits, the left one of two modifiers), or 0 when no symbol gives the code.
uint32_t KeysymFromVirtualKey(int code);

} // namespace parlavox
