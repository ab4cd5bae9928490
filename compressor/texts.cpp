// tosk's texts in French and English. Texts are code page 437 bytes (0x82
// is "e" acute); a hex escape is closed by splitting the literal where a
// hex digit follows.
#include "texts.h"

namespace {

bool in_english = false;

struct Forms {
  const char* french;
  const char* english;
};

// In the order of enum Text. The French usage text ends its lines with
// "\n\r", as it always has.
constexpr Forms TEXTS[] = {
    {"Utilitaire de compression de type LZH.\n\r\n\r"
     "Appel :\n\r"
     "TOSK <code> source destination <texte \x82ventuel>.\n\r"
     "code = e (compactage).\n\r"
     "code = d (d\x82"
     "compactage).\n\r",
     "Compresses one file into another, or expands it back.\n\n"
     "Usage:\n"
     "TOSK <code> source destination [text to write first]\n"
     "code = e (compress)\n"
     "code = d (expand)\n"},
    {"TOSK e --best source destination <texte \x82ventuel>.\n\r"
     "TOSK --lang=en|fr ... : messages en anglais ou en fran\x87"
     "ais.\n\r"
     "TOSK --help | --version.\n\r",
     "TOSK e --best source destination [text to write first]\n"
     "TOSK --lang=en|fr ...: messages in English or French\n"
     "TOSK --help | --version\n"},
    {"code inconnu (e pour compacter, d pour d\x82"
     "compacter)",
     "unknown code (e to compress, d to expand)"},
    {"texte de plus de 255 octets", "text over 255 bytes"},
    {"le m\x88me fichier que la source", "the same file as the source"},
    {"erreur d'entr\x82"
     "e-sortie",
     "input/output error"},
    {"langue inconnue (en ou fr)", "unknown language (en or fr)"},
};

static_assert(sizeof TEXTS / sizeof TEXTS[0] == static_cast<int>(Text::UnknownLanguage) + 1);

}  // namespace

void SetEnglish(bool english) {
  in_english = english;
}

const char* TextOf(Text text) {
  const Forms& forms = TEXTS[static_cast<int>(text)];
  return in_english ? forms.english : forms.french;
}
