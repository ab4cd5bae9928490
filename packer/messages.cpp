// The message table in French and English, the banner and the usage text.
// Texts are code page 437 bytes (0x85 is "a" grave, 0x82 "e" acute); a hex
// escape is closed by splitting the literal where a hex digit follows.
#include "messages.h"

#include <cstring>
#include <string>

#include "platform/platform.h"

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
    // Unpacking safety.
    {"\nErreur : un autre kelvor travaille dans ce r\x82pertoire (%s)\n",
     "\nError : another kelvor run is working in this directory (%s)\n"},
    {"\nErreur : %s est un volume du jeu, il n'est pas remplac\x82\n",
     "\nError : %s is a volume of the set, it is not replaced\n"},
    {"\nErreur : TOSK a \x82"
     "chou\x82 sur %s (%s)\n",
     "\nError : TOSK failed on %s (%s)\n"},
};

static_assert(sizeof MESSAGE_TABLE / sizeof MESSAGE_TABLE[0] ==
              static_cast<int>(Message::ExpansionFailed) + 1);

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
    // Unpacking safety.
    {"ce n'est pas un fichier ordinaire", "not a regular file"},
    {"statut de sortie %s", "exit status %s"},
    {"arr\x88t\x82 par le signal %s", "ended by signal %s"},
};

static_assert(sizeof REASON_TABLE / sizeof REASON_TABLE[0] ==
              static_cast<int>(Reason::KilledBySignal) + 1);

constexpr const char* BANNER =
    "\n\n\nKELVOR 1.0  Compacteur de fichiers en volumes"
    "\nAuteurs : les d\x82veloppeurs de kelvor"
    "\nLibre de droits : usage, copie et modification permis\n";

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

void PrintBanner() {
  PrintText(BANNER);
}

void PrintUsage() {
  for (const char* text : USAGE_TEXTS) PrintText(text);
}
