// Reads the host's version text as a decimal number.
#pragma once

// Leading blanks, optional sign, digits, optional point and digits, optional
// exponent; stops at the first character that does not fit. No number reads as 0.
double ReadVersionNumber(const char* text);
