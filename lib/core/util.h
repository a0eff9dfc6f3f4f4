// The small helpers the whole library leans on: number tests, string copies,
// option parsing, command-line splitting, name and address matching, a bind
// with port retry and a few system queries.
#ifndef VORN_CORE_UTIL_H
#define VORN_CORE_UTIL_H

#include <cstddef>
#include <cstdio>

extern "C" {

// Number tests: 1 when the word is such a number, else 0 (also for a null or
// empty word). isanumber_: a floating-point number within the single-precision
// range (its negative refused). isint_: a base-10 integer from -2147483646 to
// 2147483647. islongint_: decimal digits only, within the same range.
int isanumber_(const char *word);
int isint_(const char *word);
int islongint_(const char *word);
// 1 when every character is a decimal digit; the empty string passes, null
// does not.
int isdigitstr_(const char *string);
// The 64-bit integer at the start of word (blanks and a sign allowed) when it
// lies from -2147483646 to 2147483647; else 0.
long long atoi64_(const char *word);

// An owned copy of s (freed with free()); null gives an owned empty string.
// Null only when memory runs out.
char *putstr_(const char *s);
// realloc, allocating when p is null.
void *myrealloc(void *p, std::size_t size);
// Zeroed memory for number elements; null for number 0.
void *safe_calloc(std::size_t number, std::size_t size);
// Copies at most n bytes of s2 and always ends s1 with a NUL within those n
// bytes (when n is not 0). Returns s1.
char *mystrncpy(char *s1, const char *s2, std::size_t n);
// Appends strToAdd to the string in buffer of bufferLength bytes: 0 when it
// fits. -1 when strToAdd is null, the buffer holds no NUL within bufferLength
// bytes, or the text does not fit; in the last case the buffer keeps what fits
// and ends with a NUL in its last byte.
int vnStrcat(char *buffer, int bufferLength, const char *strToAdd);
// Lowers every letter of name in place.
void strToLower_(char *name);
// Replaces every newline and carriage return of s in place with r (with '_'
// for strReplaceReturn). Returns s; null for null.
char *strReplaceReturnWith(char *s, char r);
char *strReplaceReturn(char *s);

}  // extern "C"

#endif
