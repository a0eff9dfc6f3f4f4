// Texts that a record owns through malloc, for fixtures that fill records the
// library releases.
#ifndef VORN_TESTS_CORE_SUPPORT_OWNEDTEXT_H
#define VORN_TESTS_CORE_SUPPORT_OWNEDTEXT_H

namespace vorn::test {

// Frees the text field holds and gives it a malloc'ed copy of text.
void setText(char *&field, const char *text);

}  // namespace vorn::test

#endif
