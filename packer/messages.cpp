// The message table in French and English, the banner and the usage text.
// Texts are code page 437 bytes (0x85 is "a" grave, 0x82 "e" acute); a hex
// escape is closed by splitting the literal where a hex digit follows.
#include "messages.h"

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "version.h"

int english = 0;

namespace {

struct MessageForms {
  const char* french;
  const char* english;
};

// In the order of enum Message.
constexpr MessageForms MESSAGE_TABLE[] = {
    {"\n\n\nFichier suivant...\n\n\n", "\n\n\nNext file...\n\n\n"},
    {"\nErreur dans TOSK.EXE", "\nError in TOSK.EXE"},
    {"\nFichier \x85 d\x82"
     "compacter introuvable...",
     "\nFile to unpack not found..."},
    {"\nDecompactage de ", "\nUnpacking "},
    {"\nErreur : il manque le d\x82"
     "but du fichier",
     "Error : file previous part not found"},
    {"\nErreur : fichier de script introuvable...\n",
     "\nErreur : fichier de script introuvable...\n"},
    {"\nIndiquez le nom du fichier de script...\n", "\nIndiquez le nom du fichier de script...\n"},
    {"\nErreur : \x82"
     "criture impossible : %s (%s)\n",
     "\nError : cannot write %s (%s)\n"},
    {"\nErreur : nom trop long : %s\n", "\nError : name too long : %s\n"},
    {"\nErreur : fichier %s endommag\x82 (%s)\n", "\nError : damaged file %s (%s)\n"},
    {"\nErreur : nom refus\x82 hors du r\x82pertoire : %s\n",
     "\nError : name refused, outside the directory : %s\n"},
    {"\nErreur : lecture impossible : %s (%s)\n", "\nError : cannot read %s (%s)\n"},
    {"\nArr\x88t demand\x82 (ESC).\n", "\nStopped (ESC).\n"},
};

static_assert(sizeof MESSAGE_TABLE / sizeof MESSAGE_TABLE[0] ==
              static_cast<int>(Message::Stopped) + 1);

// In the order of enum Reason.
constexpr MessageForms REASON_TABLE[] = {
    {"", ""},
    {"fin au milieu d'un en-t\x88te d'entr\x82"
     "e",
     "ends inside an entry header"},
    {"entr\x82"
     "e marqu\x82"
     "e \x85 la fois suite et d\x82"
     "but",
     "entry marked both as continuation and continued"},
    {"longueur de nom invalide", "bad name length"},
    {"fin au milieu d'un nom", "ends inside a name"},
    {"nom sans terminaison", "name without terminator"},
    {"nom vide", "empty name"},
    {"fin au milieu d'une longueur", "ends inside a length"},
    {"longueur n\x82gative", "negative length"},
    {"donn\x82"
     "es incompl\x8A"
     "tes",
     "data cut short"},
    {"suite de fichier hors de la premi\x8A"
     "re entr\x82"
     "e",
     "continuation that is not the first entry"},
    {"entr\x82"
     "e apr\x8A"
     "s un fichier coup\x82",
     "entry after a file that continues in the next volume"},
    {"erreur de lecture", "read error"},
    {"%s : %s", "%s : %s"},
    {"entr\x82"
     "e %s : %s",
     "entry %s : %s"},
    {"plus de 2 Gio, plus qu'une entr\x82"
     "e n'en contient",
     "over 2 GiB, more than an entry holds"},
    {"lecture du fichier de travail _ : %s", "reading the work file _: %s"},
    {"il finit trop t\x93t", "it ended early"},
    {"code inconnu (c, d, x, t ou l)", "unknown code (c, d, x, t or l)"},
    {"indiquez le volume", "no volume named"},
    {"option inconnue", "unknown option"},
    {"la taille doit \x88tre un nombre entier d'octets",
     "the size must be a whole number of bytes"},
    {"une valeur doit suivre", "a value must follow"},
    {"valeur refus\x82"
     "e",
     "value refused"},
    {"pas une option du code %s", "not an option of code %s"},
    {"pas disponible dans cette version", "not available in this build"},
    {"pas avec /m", "not together with /m"},
};

static_assert(sizeof REASON_TABLE / sizeof REASON_TABLE[0] ==
              static_cast<int>(Reason::ConflictingSize) + 1);

constexpr const char* BANNER =
    "\n\n\nKELVOR 1.0  Compacteur de fichiers en volumes"
    "\nAuteurs : les d\x82veloppeurs de kelvor"
    "\nLibre de droits : usage, copie et modification permis\n";

// The added codes and options, after the DOS usage text.
constexpr MessageForms ADDED_USAGE = {
    "\n\tAutres codes et options :"
    "\n\t\tkelvor x VOLUME... [-C REP] [-k] [-q]  : restaurer un jeu entier"
    "\n\t\tkelvor t VOLUME... [-q]               : tester un jeu, sans rien \x82"
    "crire"
    "\n\t\tkelvor l VOLUME... [--json]           : lister un jeu"
    "\n\t\tkelvor d [VOLUME] -C REP              : restaurer sous REP"
    "\n\t\tkelvor c SCRIPT [NOM] [-j N] [--disk KO] [-n|--dry-run] [--image]"
    "\n\t\t         [--manifest] [-q]"
    "\n\t\t--lang=en  : comme /e      --  : fin des options"
    "\n\t\t--help, --version\n",
    "\n\tOther codes and options:"
    "\n\t\tkelvor x VOLUME... [-C DIR] [-k] [-q]  : restore a whole set"
    "\n\t\tkelvor t VOLUME... [-q]               : test a whole set, writing nothing"
    "\n\t\tkelvor l VOLUME... [--json]           : list a set"
    "\n\t\tkelvor d [VOLUME] -C DIR              : restore below DIR"
    "\n\t\tkelvor c SCRIPT [NAME] [-j N] [--disk KB] [-n|--dry-run] [--image]"
    "\n\t\t         [--manifest] [-q]"
    "\n\t\t--lang=en  : same as /e    --  : end of the options"
    "\n\t\t--help, --version\n",
};

constexpr const char* USAGE_TEXTS[] = {
    "\nSyntaxe:\n\tkelvor  c|d  [<script>[.TXT]]  [/m<number>]  [<name>] /e",
    "\n\t\tc          : packing",
    "\n\t\td          : unpacking",
    "\n\t\t<script>   : script-text with filepath each line",
    "\n\t\t<nombre>   : target drive space",
    "\n\t\t<nom>      : filename (full if unpacking)\n",
    "\n\t\t/e         : english unpacking messages\n",
};

}  // namespace

const char* MessageText(Message message) {
  const MessageForms& forms = MESSAGE_TABLE[static_cast<int>(message)];
  return english ? forms.english : forms.french;
}

const char* ReasonText(Reason reason) {
  const MessageForms& forms = REASON_TABLE[static_cast<int>(reason)];
  return english ? forms.english : forms.french;
}

std::string FormatText(const char* form, const char* arg1, const char* arg2) {
  const char* args[2] = {arg1, arg2};
  int next_arg = 0;
  std::string text;
  for (const char* p = form; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      const char* arg = next_arg < 2 ? args[next_arg++] : nullptr;
      if (arg) text += arg;
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

void PrintMessage(Message message, const char* arg1, const char* arg2) {
  std::string text = FormatText(MessageText(message), arg1, arg2);
  // One write, so the message is never interleaved with a child's output.
  platform.print(text.data(), text.size());
}

void PrintMessage(Message message, HostText arg1, const char* arg2) {
  PrintMessage(message, HostToConsole(arg1.text).c_str(), arg2);
}

void PrintText(const char* text) {
  platform.print(text, std::strlen(text));
}

void PrintDetail(const char* name, const char* reason) {
  std::string text = "kelvor: " + HostToConsole(name) + ": " + reason + "\n";
  platform.print_error(text.data(), text.size());
}

void PrintBanner() {
  PrintText(BANNER);
}

void PrintUsage() {
  for (const char* text : USAGE_TEXTS) PrintText(text);
}

void PrintAddedUsage() {
  PrintText(english ? ADDED_USAGE.english : ADDED_USAGE.french);
}

void PrintVersion() {
  PrintText("kelvor " KELVOR_VERSION "\n");
}
