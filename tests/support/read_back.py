#!/usr/bin/python3
"""Reads text back from a picture of the updater's window with tesseract and
tells how well each wanted phrase is found in it.

  read_back.py PICTURE LANGUAGE PHRASE...

Prints, for each phrase, a line "SCORE" (0 to 1: 1 minus the fewest edits
that turn some stretch of what was read into the phrase, per character),
then what tesseract read. The picture is enlarged three times and made black
and white first: short bold words are misread otherwise. Text is compared
with compatibility forms folded (full-width Latin, Arabic presentation
forms), without white space or invisible marks, Latin in lower case.
"""
import os
import subprocess
import sys
import tempfile
import unicodedata


def normalised(text):
    text = unicodedata.normalize("NFKC", text)
    return "".join(c.lower() for c in text if not c.isspace() and unicodedata.category(c) != "Cf")


def similarity(wanted, read):
    a, b = normalised(wanted), normalised(read)
    if not a:
        return 1.0
    previous = [0] * (len(b) + 1)  # a stretch may start anywhere
    for i in range(1, len(a) + 1):
        current = [i] + [0] * len(b)
        for j in range(1, len(b) + 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1]))
        previous = current
    return 1.0 - min(previous) / len(a)


def main():
    picture, language, phrases = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as folder:
        large = os.path.join(folder, "large.png")
        subprocess.run(["convert", picture, "-resize", "300%", "-colorspace", "Gray", "-threshold", "50%", large],
                       check=True)
        result = subprocess.run(["tesseract", large, "-", "-l", language + "+eng", "--psm", "6"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    read = result.stdout.decode("utf-8", "replace")
    for phrase in phrases:
        print("%.3f" % similarity(phrase, read))
    sys.stdout.write(read)


if __name__ == "__main__":
    main()
