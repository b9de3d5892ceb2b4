/*
 * Keeps the client's interface texts in one constant table and feeds it, row by row, to a
 * localisation store that the caller supplies. Each row becomes one AddString call, and a row
 * without a text of its own is entered with its key as the text. The lookup at the end is
 * independent of all this: it reads neither the table nor the store, so it needs no registration
 * first and its answer does not change with the language. Nothing here is modified at run time, so
 * the table is the one place to edit what the store receives.
 */
#include "ClientCore/Engine/UITexts.h"

#include "EngineCore/LowLevel/Core/Localization.h"

#include <cstdint>

using EngineCore::String;

namespace ClientCore {

namespace {

// One text in one language. The table fills rows by position, and the last three fields have the
// same type, so a swapped section, key or text still compiles and would only show up as a wrong
// entry in the store. The pointers refer to string literals, which live as long as the program:
// nobody owns or frees them.
struct Row {
    // 1, 2 or 3 for a text of that language. 0 marks the rows that describe the languages
    // themselves, where the number ending the key is the language meant:
    // "Short_Language_Description_2" holds "US", the short name of language 2. A new language
    // therefore needs its two description rows under 0 as well as its own texts.
    uint32_t language;
    // Part of a text's identity, since the same key may stand in two sections with different
    // texts. In language 3, "Options" under "MeridelLauncher" has a null text and so reads
    // "Options", while "Options" under "Menu_Options" has a longer wording of its own.
    const char* section;
    // Must be spelled the same in every language that has the text, down to case and odd spellings
    // such as "occured": a key altered in one language would name a different text there. It may
    // not be null, because it also stands in for a missing text.
    const char* key;
    // Needed wherever the key is not the wording to show: the key "Quitter" has the text "Quit" in
    // languages 2 and 3. Accented letters are written as hexadecimal escapes, and such an escape
    // takes in every hexadecimal digit after it. A literal is therefore split when the next letter
    // is one of a to f, as in "\xe9" "cran", but stays whole in "probl\xe8me", where m ends the
    // escape.
    const char* text;  // null: the key itself
};

// Texts are ISO 8859-1 bytes. The order matters: the six language rows give the store its languages.
const Row kRows[] = {
    {0, "_Localization", "Short_Language_Description_1", "FR"},
    {0, "_Localization", "Short_Language_Description_2", "US"},
    {0, "_Localization", "Short_Language_Description_3", "Unknown"},
    {0, "_Localization", "Long_Language_Description_1", "Fran\xe7" "ais"},
    {0, "_Localization", "Long_Language_Description_2", "English"},
    {0, "_Localization", "Long_Language_Description_3", "Unknown"},

    // French (no "About" rows).
    {1, "Console", "Copy to Clipboard", "Copier vers le presse-papier"},
    {1, "Console", "Hide", "Masquer"},
    {1, "MeridelLauncher", "Demo", "Applications"},
    {1, "MeridelLauncher", "Options", "Options"},
    {1, "MeridelLauncher", "License", "Licence"},
    {1, "MeridelLauncher", "Quitter", "Quitter"},
    {1, "MeridelLauncher", "Back", "Retour"},
    {1, "Menu_Options", "FullScreen", "Plein \xe9" "cran"},
    {1, "Menu_Options", "Mute", "Muet"},
    {1, "Menu_Options", "Music", "Musique"},
    {1, "Menu_Options", "Options...", "Options..."},
    {1, "Menu_Options", "About Halvard...", "A propos de Dravo3D Player..."},
    {1, "ClientCore_Error", "Halvard Engine Error", "Erreur Halvard"},
    {1, "ClientCore_Error", "An application is already running", "Ce plugin est dej\xe0 en cours d'utilisation."},
    {1, "ClientCore_Error", "Unexpected Error occured",
     "Une erreur inattendue s'est produite. Si le probl\xe8me persiste, contactez un responsable informatique."},
    {1, "ClientCore_Error", "Cannot authenticate to server", "Impossible de s'authentifier aupr\xe8s du serveur"},
    {1, "ClientCore_Error", "Cannot create Graphics Device",
     "Votre mat\xe9riel ne permet pas d'afficher des graphismes 3D en temps r\xe9" "el. Tentez de mettre \xe0 jour vos "
     "pilotes d'affichage."},
    {1, "ClientCore_Error", "Cannot load Application", "Impossible de charger l'application"},
    {1, "ClientCore_Error", "Cannot connect to proxy server", "Impossible de se connecter au serveur proxy"},
    {1, "ClientCore_Error", "Need Authentification for Proxy Connection",
     "Authentification requise pour la connexion au proxy"},
    {1, "ClientCore_Error", "Proxy Connection Denied", "Connexion au proxy refus\xe9" "e"},
    {1, "ClientCore_Error", "Unable to connect to", "Impossible de se connecter \xe0"},
    {1, "ClientCore_Error", "No Application File specified", "Aucun fichier d'application indiqu\xe9"},
    {1, "ClientCore_Error", "Local File doesn't exist", "Le fichier local n'existe pas"},
    {1, "ClientCore_Error", "Cannot create connection", "Impossible de cr\xe9" "er la connexion"},
    {1, "ClientCore_Error", "Distant File doesn't exist", "Le fichier distant n'existe pas"},
    {1, "ClientCore_Error", "Malformed network configuration", "Configuration r\xe9seau mal form\xe9" "e"},
    {1, "ClientCore_Error", "server declaration missing", "D\xe9" "claration du serveur manquante"},
    {1, "ClientCore_Error", "server type missing", "Type du serveur manquant"},
    {1, "ClientCore_Error", "Server owner missing", "Propri\xe9taire du serveur manquant"},
    {1, "ClientCore_Error", "Server address missing", "Adresse du serveur manquante"},
    {1, "ClientCore_Error", "User declaration missing", "D\xe9" "claration de l'utilisateur manquante"},
    {1, "ClientCore_Error", "User id missing", "Identifiant de l'utilisateur manquant"},
    {1, "ClientCore_Error", "User connection missing", "Connexion de l'utilisateur manquante"},
    {1, "ClientCore_Error", "No Information Server set", "Aucun serveur d'information d\xe9" "fini"},
    {1, "ClientCore_Error", "No connection set for user", "Aucune connexion d\xe9" "finie pour l'utilisateur"},
    {1, "ClientCore_Error", "Application CRC Failed", "V\xe9rification CRC de l'application a echou\xe9" "e"},
    {1, "ClientCore_Error", "Unable to load data file", "Impossible de charger le fichier de donn\xe9" "es"},
    {1, "ClientCore_Error", "Disconnect by server", "D\xe9" "connect\xe9 par le serveur"},
    {1, "ClientCore_Error", "Disconnect from server", "D\xe9" "connect\xe9 du serveur"},
    {1, "ClientCore_Error", "Cannot connect to server", "Impossible de se connecter au serveur"},
    {1, "ClientCore_Message", "Some changes will be effective at next use of this plugin",
     "Certains changements ne seront effectifs qu'au prochain d\xe9marrage du plugin."},

    // US English.
    {2, "Console", "Copy to Clipboard", nullptr},
    {2, "Console", "Hide", nullptr},
    {2, "About", "Version", "ver. 2.1.4.5"},
    {2, "About", "Web : www.dravo3d.example", nullptr},
    {2, "About", "Contact : contact@dravo3d.example", nullptr},
    {2, "MeridelLauncher", "Demo", "Applications"},
    {2, "MeridelLauncher", "Options", nullptr},
    {2, "MeridelLauncher", "License", nullptr},
    {2, "MeridelLauncher", "Quitter", "Quit"},
    {2, "MeridelLauncher", "Back", nullptr},
    {2, "Menu_Options", "FullScreen", nullptr},
    {2, "Menu_Options", "Mute", nullptr},
    {2, "Menu_Options", "Music", nullptr},
    {2, "Menu_Options", "Options...", nullptr},
    {2, "Menu_Options", "About Halvard...", "About Dravo3D Player..."},
#define ORU_ENGLISH_ERRORS(L)                                                                                       \
    {L, "ClientCore_Error", "Halvard Engine Error", nullptr},                                                       \
    {L, "ClientCore_Error", "An application is already running", nullptr},                                          \
    {L, "ClientCore_Error", "Unexpected Error occured",                                                              \
     "An unexpected error occured. if the problem persists, contact your system administrator."},                   \
    {L, "ClientCore_Error", "Cannot authenticate to server", nullptr},                                               \
    {L, "ClientCore_Error", "Cannot create Graphics Device",                                                         \
     "Sorry, but your hardware is too old, or your drivers not up-to-date to handle realtime 3D graphics."},        \
    {L, "ClientCore_Error", "Cannot load Application", nullptr},                                                     \
    {L, "ClientCore_Error", "Cannot connect to proxy server", nullptr},                                              \
    {L, "ClientCore_Error", "Need Authentification for Proxy Connection", nullptr},                                  \
    {L, "ClientCore_Error", "Proxy Connection Denied", nullptr},                                                     \
    {L, "ClientCore_Error", "Unable to connect to", nullptr},                                                        \
    {L, "ClientCore_Error", "No Application File specified", nullptr},                                               \
    {L, "ClientCore_Error", "Local File doesn't exist", nullptr},                                                    \
    {L, "ClientCore_Error", "Cannot create connection", nullptr},                                                    \
    {L, "ClientCore_Error", "Distant File doesn't exist", nullptr},                                                  \
    {L, "ClientCore_Error", "Malformed network configuration", nullptr},                                             \
    {L, "ClientCore_Error", "server declaration missing", "Server declaration missing"},                             \
    {L, "ClientCore_Error", "server type missing", "Server type missing"},                                           \
    {L, "ClientCore_Error", "Server owner missing", nullptr},                                                        \
    {L, "ClientCore_Error", "Server address missing", nullptr},                                                      \
    {L, "ClientCore_Error", "User declaration missing", nullptr},                                                    \
    {L, "ClientCore_Error", "User id missing", nullptr},                                                             \
    {L, "ClientCore_Error", "User connection missing", nullptr},                                                     \
    {L, "ClientCore_Error", "No Information Server set", nullptr},                                                   \
    {L, "ClientCore_Error", "No connection set for user", nullptr},                                                  \
    {L, "ClientCore_Error", "Application CRC Failed", nullptr},                                                      \
    {L, "ClientCore_Error", "Unable to load data file", nullptr},                                                    \
    {L, "ClientCore_Error", "Disconnect from server", nullptr},                                                      \
    {L, "ClientCore_Error", "Disconnect by server", nullptr},                                                        \
    {L, "ClientCore_Error", "Cannot connect to server", nullptr},                                                    \
    {L, "ClientCore_Message", "Some changes will be effective at next use of this plugin", nullptr},
    ORU_ENGLISH_ERRORS(2)

    // Language 3: English texts, a longer options menu.
    {3, "Console", "Copy to Clipboard", nullptr},
    {3, "Console", "Hide", nullptr},
    {3, "About", "Version", "ver. 2.1.4.5"},
    {3, "About", "Web : www.dravo3d.example", nullptr},
    {3, "About", "Contact : contact@dravo3d.example", nullptr},
    {3, "MeridelLauncher", "Demo", "Applications"},
    {3, "MeridelLauncher", "Options", nullptr},
    {3, "MeridelLauncher", "License", nullptr},
    {3, "MeridelLauncher", "Quitter", "Quit"},
    {3, "MeridelLauncher", "Back", nullptr},
    {3, "Menu_Options", "FullScreen", nullptr},
    {3, "Menu_Options", "Sound Effect", nullptr},
    {3, "Menu_Options", "Music", nullptr},
    {3, "Menu_Options", "Send Log", nullptr},
    {3, "Menu_Options", "Show Log", nullptr},
    {3, "Menu_Options", "Video", nullptr},
    {3, "Menu_Options", "Sound", nullptr},
    {3, "Menu_Options", "Tools", nullptr},
    {3, "Menu_Options", "Options", "Dravo3D Web Player Options"},
    {3, "Menu_Options", "Options...", nullptr},
    {3, "Menu_Options", "About Halvard...", "About  Dravo3D Player..."},
    {3, "Menu_Options", "Online support", nullptr},
    {3, "Menu_Options", "Ok", nullptr},
    {3, "Menu_Options", "Cancel", nullptr},
    ORU_ENGLISH_ERRORS(3)
#undef ORU_ENGLISH_ERRORS
};

// Stops the build when a row is lost or added without this number being changed too. The sum is 6
// language rows, 42 for French, 45 for language 2 and 54 for language 3. The last two each include
// the 30 rows of the shared macro, so one row added to the macro raises the total by 2, to 149,
// while a row written directly in the table raises it by 1.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 147, "the client carries 147 text rows");

}  // namespace

// Keeps no record of having run: a second call would hand the whole table to the store again, so
// calling it once per store is up to the caller. The store is used only during the call, and no
// pointer to it is kept here.
void RegisterUITexts(EngineCore::Localization* store) {
    if (!store) return;
    // Goes through the table from top to bottom, so the order of the rows is the order in which
    // the store sees them. Sorting or regrouping the table would change that, and the rows of
    // language 0 must stay ahead of the others.
    for (const Row& row : kRows) {
        // The null test comes before the String is built, so a null text never reaches its
        // constructor. For example, {2, "Console", "Hide", nullptr} is stored with the text
        // "Hide", and {2, "MeridelLauncher", "Quitter", "Quit"} with "Quit".
        store->AddString(row.language, String(row.section), String(row.key), String(row.text ? row.text : row.key));
    }
}

// The section is left unnamed because it plays no part in the result. Any key comes back as it was
// given, even one that has no row: "Cannot load Application" stays in English although the table
// has a French text for it, and "Unexpected Error occured" does not become the longer sentence
// stored for it. Changing a text in the table therefore has no effect on callers of this function;
// their wording is the key they pass.
String GetUIText(const String&, const String& key) { return key; }

}  // namespace ClientCore
