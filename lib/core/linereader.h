/* The line and word reader under every text configuration file of the library:
 * logical lines (comments, quotes, continuations), words and bracketed values.
 *
 * Every result lives in process-wide storage that the next call of the same
 * function overwrites, whoever makes it: a caller that needs a word after any
 * further call into the word reader (directly or through a group expansion or
 * another reader) copies it first. The library is entered by one caller at a
 * time. */
#ifndef VORN_CORE_LINEREADER_H
#define VORN_CORE_LINEREADER_H

#include <cstdio>

extern "C" {

/* The next logical line of fp, in a library-owned buffer that the next call
 * frees. confFormat 1 reads a configuration file through its stream: '#'
 * outside double quotes starts a comment, a backslash before a newline joins
 * the next physical line (a backslash before CR LF does not: the CR is plain
 * whitespace), a backslash before other whitespace is dropped. confFormat 0
 * reads through mygetc with no comment or backslash handling; any other value
 * reads through the stream without them. Whitespace is stored as blanks and
 * trailing blanks removed (a line of blanks keeps one). *LineCount gains one
 * for every newline consumed. Returns null at the end of the file, or with
 * vnerrno 23 when memory runs out; vnerrno is 0 otherwise. */
char *getNextLineD_(FILE *fp, int *LineCount, int confFormat);

/* getNextLineD_ skipping lines that hold nothing but blanks (counted too). */
char *getNextLineC_(FILE *fp, int *LineCount, int confFormat);

/* getNextLineC_ with a line count that is thrown away. */
char *getNextLine_(FILE *fp, int confFormat);

/* The next line of f that is neither blank nor a '#' comment, read through the
 * stream at most 8191 bytes at a time (a longer line comes back in pieces).
 * Points at the first non-whitespace character; the newline stays at the
 * end. Null at the end of the file. */
char *nextline_(FILE *f);

/* The next byte (0-255) of f's descriptor, read 65536 bytes at a time past
 * the stream's own buffer, or -1 at the end of the file or on a read error.
 * The buffer belongs to one file: passing another file (another descriptor,
 * device or inode) drops what was left of the previous one. A null f empties
 * the buffer and returns -1. A file read this way is not also read through
 * its stream. */
int mygetc(FILE *f);

/* Empties mygetc's buffer. */
void reset_mygetc(void);

/* Skips whitespace at *line and returns the following run of non-whitespace
 * characters, moving *line past it; null when only whitespace is left. A word
 * longer than 16383 characters is cut to 16383, *line still moving past all
 * of it. */
char *getNextWord_(char **line);

/* getNextWord_ where ',', '[' and ']' also end a word and stay in the line;
 * null, with *line at that character, when the word would start with one. */
char *getNextWord1_(char **line);

/* Skips characters of set and returns the following run of characters not in
 * set (at most 16383 kept), moving *line past it; null when none is left. */
char *getNextWordSet(char **line, const char *set);

/* 1 when c is one of the characters of set, else 0. */
int charInSet(char c, const char *set);

/* The next word, or, when it begins with ch1, the text up to ch2 that may
 * span several words, joined by single blanks; what follows ch2 in its word is
 * dropped. The value lives in a library-owned buffer that the next bracketed
 * value frees; a plain word lives in getNextWord_'s buffer. Null with vnerrno
 * 0 when the line has no more words, 67 when ch2 never comes, 23 when memory
 * runs out. */
char *getNextValueQ_(char **line, char ch1, char ch2);

/* Copies into str (which must hold strlen(q) + 1 bytes) the text of the first
 * double-quoted string of q, two double quotes in a row standing for one.
 * Returns the number of characters of q up to and including the closing
 * quote, or -1 when q has no opening or no closing quote. */
int stripQStr(const char *q, char *str);

/* Writes a blank and str in double quotes, its own double quotes doubled, to
 * log_fp: what stripQStr reads back. 0, or -1 when not everything was
 * written. */
int addQStr(FILE *log_fp, const char *str);

/* Removes every newline character from instr, in place. */
void subNewLine_(char *instr);

}

#endif
