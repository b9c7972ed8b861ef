// Language and country tables with the user's language and country, temporary file and folder
// names, the mapping of requester button sets, random bytes and the directory-monitor stubs.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_names.h"

namespace {

// The codes are held in the rows, not pointed to: a table of pointers is relocated, and so written,
// by the dynamic loader at every start of the player.
struct languagerow {
    char code[3];           // ISO 639-1
    const char *nativename; // the folder name of the language's catalogues, or NULL
    const char *englishname;
    uint32_t number; // the value of the LANGUAGE_ constant
};

struct countryrow {
    char code2[3];
    char code3[4];
    uint32_t number; // the value of the COUNTRY_ constant
};

const languagerow languageTable[] = {
    {"da", "dansk", "danish", 8},
    {"de", "deutsch", "german", 1},
    {"en", "english", "english", 0},
    {"es", "espa\xC3\xB1ol", "spanish", 5},
    {"fr",
     "fran\xC3\xA7"
     "ais",
     "french", 4},
    {"el", "greek", "greek", 13},
    {"it", "italiano", "italian", 3},
    {"hu", "magyar", "hungarian", 12},
    {"nl", "nederlands", "dutch", 2},
    {"no", "norsk", "norwegian", 10},
    {"pl", "polski", "polish", 11},
    {"pt", "portugu\xC3\xAAs", "portuguese", 6},
    {"fi", "suomi", "finnish", 9},
    {"sv", "svenska", "swedish", 7},
    {"tr",
     "t\xC3\xBCrk\xC3\xA7"
     "e",
     "turkish", 15},
    {"cs",
     "\xC4\x8D"
     "e\xC5\xA1tina",
     "czech", 14},
    {"hr", "hrvatski", "croatian", 16},
    {"ru", nullptr, "russian", 17},
    {"ab", nullptr, "abkhazian", 19},
    {"aa", nullptr, "afar", 20},
    {"af", nullptr, "afrikaans", 21},
    {"ak", nullptr, "akan", 22},
    {"sq", nullptr, "albanian", 23},
    {"am", nullptr, "amharic", 24},
    {"ar", nullptr, "arabic", 25},
    {"an", nullptr, "aragonese", 26},
    {"hy", nullptr, "armenian", 27},
    {"as", nullptr, "assamese", 28},
    {"av", nullptr, "avaric", 29},
    {"ae", nullptr, "avestan", 30},
    {"ay", nullptr, "aymara", 31},
    {"az", nullptr, "azerbaijani", 32},
    {"bm", nullptr, "bambara", 33},
    {"ba", nullptr, "bashkir", 34},
    {"eu", nullptr, "basque", 35},
    {"be", nullptr, "belarusian", 36},
    {"bn", nullptr, "bengali", 37},
    {"bh", nullptr, "bihari", 38},
    {"bi", nullptr, "bislama", 39},
    {"bs", nullptr, "bosnian", 40},
    {"br", nullptr, "breton", 41},
    {"bg", nullptr, "bulgarian", 42},
    {"my", nullptr, "burmese", 43},
    {"ca", nullptr, "catalan", 44},
    {"ch", nullptr, "chamorro", 45},
    {"ce", nullptr, "chechen", 46},
    {"ny", nullptr, "chichewa", 47},
    {"zh", nullptr, "chinese", 48},
    {"cv", nullptr, "chuvash", 49},
    {"kw", nullptr, "cornish", 50},
    {"co", nullptr, "corsican", 51},
    {"cr", nullptr, "cree", 52},
    {"dv", nullptr, "divehi", 53},
    {"dz", nullptr, "dzongkha", 54},
    {"eo", nullptr, "esperanto", 55},
    {"et", nullptr, "estonian", 56},
    {"ee", nullptr, "ewe", 57},
    {"fo", nullptr, "faroese", 58},
    {"fj", nullptr, "fijian", 59},
    {"ff", nullptr, "fulah", 60},
    {"gl", nullptr, "galician", 61},
    {"ka", nullptr, "georgian", 62},
    {"kl", nullptr, "greenlandic", 63},
    {"gn", nullptr, "guarani", 64},
    {"gu", nullptr, "gujarati", 65},
    {"ht", nullptr, "haitian", 66},
    {"ha", nullptr, "hausa", 67},
    {"he", nullptr, "hebrew", 68},
    {"hz", nullptr, "herero", 69},
    {"hi", nullptr, "hindi", 70},
    {"ho", nullptr, "hirimotu", 71},
    {"ia", nullptr, "interlingua", 72},
    {"id", nullptr, "indonesian", 73},
    {"ie", nullptr, "interlingue", 74},
    {"ga", nullptr, "irish", 75},
    {"ig", nullptr, "igbo", 76},
    {"ik", nullptr, "inupiaq", 77},
    {"io", nullptr, "ido", 78},
    {"is", nullptr, "icelandic", 79},
    {"iu", nullptr, "inuktitut", 80},
    {"ja", nullptr, "japanese", 81},
    {"jv", nullptr, "javanese", 82},
    {"kn", nullptr, "kannada", 83},
    {"kr", nullptr, "kanuri", 84},
    {"ks", nullptr, "kashmiri", 85},
    {"kk", nullptr, "kazakh", 86},
    {"km", nullptr, "centralkhmer", 87},
    {"ki", nullptr, "kikuyu", 88},
    {"rw", nullptr, "kinyarwanda", 89},
    {"ky", nullptr, "kirghiz", 90},
    {"kv", nullptr, "komi", 91},
    {"kg", nullptr, "kongo", 92},
    {"ko", nullptr, "korean", 93},
    {"ku", nullptr, "kurdish", 94},
    {"kj", nullptr, "kuanyama", 95},
    {"la", nullptr, "latin", 96},
    {"lb", nullptr, "luxembourgish", 97},
    {"lg", nullptr, "ganda", 98},
    {"li", nullptr, "limburgan", 99},
    {"ln", nullptr, "lingala", 100},
    {"lo", nullptr, "lao", 101},
    {"lt", nullptr, "lithuanian", 102},
    {"lu", nullptr, "lubakatanga", 103},
    {"lv", nullptr, "latvian", 104},
    {"gv", nullptr, "manx", 105},
    {"mk", nullptr, "macedonian", 106},
    {"mg", nullptr, "malagasy", 107},
    {"ms", nullptr, "malay", 108},
    {"ml", nullptr, "malayalam", 109},
    {"mt", nullptr, "maltese", 110},
    {"mi", nullptr, "maori", 111},
    {"mr", nullptr, "marathi", 112},
    {"mh", nullptr, "marshallese", 113},
    {"mn", nullptr, "mongolian", 114},
    {"na", nullptr, "nauru", 115},
    {"nv", nullptr, "navajo", 116},
    {"nd", nullptr, "northndebele", 117},
    {"ne", nullptr, "nepali", 118},
    {"ng", nullptr, "ndonga", 119},
    {"nb", nullptr, "norwegianbokmal", 120},
    {"nn", nullptr, "norwegiannynorsk", 121},
    {"ii", nullptr, "sichuanyi", 122},
    {"nr", nullptr, "southndebele", 123},
    {"oc", nullptr, "occitan", 124},
    {"oj", nullptr, "ojibwa", 125},
    {"cu", nullptr, "churchslavic", 126},
    {"om", nullptr, "oromo", 127},
    {"or", nullptr, "oriya", 128},
    {"os", nullptr, "ossetian", 129},
    {"pa", nullptr, "panjabi", 130},
    {"pi", nullptr, "pali", 131},
    {"fa", nullptr, "persian", 132},
    {"ps", nullptr, "pashto", 133},
    {"qu", nullptr, "quechua", 134},
    {"rm", nullptr, "romansh", 135},
    {"rn", nullptr, "rundi", 136},
    {"ro", nullptr, "romanian", 137},
    {"sa", nullptr, "sanskrit", 138},
    {"sc", nullptr, "sardinian", 139},
    {"sd", nullptr, "sindhi", 140},
    {"se", nullptr, "northernsami", 141},
    {"sm", nullptr, "samoan", 142},
    {"sg", nullptr, "sango", 143},
    {"sr", nullptr, "serbian", 144},
    {"gd", nullptr, "gaelic", 145},
    {"sn", nullptr, "shona", 146},
    {"si", nullptr, "sinhala", 147},
    {"sk", nullptr, "slovak", 148},
    {"sl", nullptr, "slovenian", 149},
    {"so", nullptr, "somali", 150},
    {"st", nullptr, "southernsotho", 151},
    {"su", nullptr, "sundanese", 152},
    {"sw", nullptr, "swahili", 153},
    {"ss", nullptr, "swati", 154},
    {"ta", nullptr, "tamil", 155},
    {"te", nullptr, "telugu", 156},
    {"tg", nullptr, "tajik", 157},
    {"th", nullptr, "thai", 158},
    {"ti", nullptr, "tigrinya", 159},
    {"bo", nullptr, "tibetan", 160},
    {"tk", nullptr, "turkmen", 161},
    {"tl", nullptr, "tagalog", 162},
    {"tn", nullptr, "tswana", 163},
    {"to", nullptr, "tonga", 164},
    {"ts", nullptr, "tsonga", 165},
    {"tt", nullptr, "tatar", 166},
    {"tw", nullptr, "twi", 167},
    {"ty", nullptr, "tahitian", 168},
    {"ug", nullptr, "uighur", 169},
    {"uk", nullptr, "ukrainian", 170},
    {"ur", nullptr, "urdu", 171},
    {"uz", nullptr, "uzbek", 172},
    {"ve", nullptr, "venda", 173},
    {"vi", nullptr, "vietnamese", 174},
    {"wa", nullptr, "walloon", 175},
    {"cy", nullptr, "welsh", 176},
    {"wo", nullptr, "wolof", 177},
    {"fy", nullptr, "westernfrisian", 178},
    {"xh", nullptr, "xhosa", 179},
    {"yi", nullptr, "yiddish", 180},
    {"yo", nullptr, "yoruba", 181},
    {"za", nullptr, "zhuang", 182},
    {"zu", nullptr, "zulu", 183},
};

const countryrow countryTable[] = {
    {"AD", "AND", 36},  // ANDORRA
    {"AU", "AUS", 2},   // AUSTRALIA
    {"AT", "AUT", 34},  // AUSTRIA
    {"BE", "BEL", 3},   // BELGIUM
    {"BG", "BGR", 4},   // BULGARIA
    {"BR", "BRA", 5},   // BRAZIL
    {"CA", "CAN", 6},   // CANADA
    {"CH", "CHE", 29},  // SWITZERLAND
    {"CZ", "CZE", 7},   // CZECHREPUBLIC
    {"DK", "DNK", 8},   // DENMARK
    {"DE", "DEU", 9},   // GERMANY
    {"ES", "ESP", 10},  // SPAIN
    {"FI", "FIN", 30},  // FINLAND
    {"FR", "FRA", 11},  // FRANCE
    {"GB", "GBR", 0},   // UK
    {"UK", "GBR", 0},   // UK
    {"GR", "GRE", 12},  // GREECE
    {"IT", "ITA", 13},  // ITALY
    {"IE", "IRL", 33},  // IRELAND
    {"IS", "ISL", 35},  // ICELAND
    {"LI", "LIE", 14},  // LIECHTENSTEIN
    {"LT", "LTU", 15},  // LITHUANIA
    {"LU", "LUX", 16},  // LUXEMBOURG
    {"HU", "HUN", 17},  // HUNGARY
    {"MT", "MLT", 18},  // MALTA
    {"MC", "MCO", 19},  // MONACO
    {"NL", "NLD", 20},  // NETHERLANDS
    {"NO", "NOR", 21},  // NORWAY
    {"PL", "POL", 22},  // POLAND
    {"PT", "PRT", 23},  // PORTUGAL
    {"RO", "ROU", 24},  // ROMANIA
    {"RU", "RUS", 25},  // RUSSIA
    {"SM", "SMR", 26},  // SANMARINO
    {"SE", "SWE", 31},  // SWEDEN
    {"SK", "SVK", 27},  // SLOVAKIA
    {"SI", "SVN", 28},  // SLOVENIA
    {"TR", "TUR", 32},  // TURKEY
    {"UA", "UKR", 37},  // UKRAINE
    {"US", "USA", 1},   // USA
    {"AF", "AFG", 39},  // AFGHANISTAN
    {"AX", "ALA", 40},  // ALANDISLANDS
    {"AL", "ALB", 41},  // ALBANIA
    {"DZ", "DZA", 42},  // ALGERIA
    {"AS", "ASM", 43},  // AMERICANSAMOA
    {"AO", "AGO", 44},  // ANGOLA
    {"AI", "AIA", 45},  // ANGUILLA
    {"AQ", "ATA", 46},  // ANTARCTICA
    {"AG", "ATG", 47},  // ANTIGUAANDBARBUDA
    {"AR", "ARG", 48},  // ARGENTINA
    {"AM", "ARM", 49},  // ARMENIA
    {"AW", "ABW", 50},  // ARUBA
    {"AZ", "AZE", 51},  // AZERBAIJAN
    {"BS", "BHS", 52},  // BAHAMAS
    {"BH", "BHR", 53},  // BAHRAIN
    {"BD", "BGD", 54},  // BANGLADESH
    {"BB", "BRB", 55},  // BARBADOS
    {"BY", "BLR", 56},  // BELARUS
    {"BZ", "BLZ", 57},  // BELIZE
    {"BJ", "BEN", 58},  // BENIN
    {"BM", "BMU", 59},  // BERMUDA
    {"BT", "BTN", 60},  // BHUTAN
    {"BO", "BOL", 61},  // BOLIVIA
    {"BQ", "BES", 62},  // BESISLANDS
    {"BA", "BIH", 63},  // BOSNIAANDHERZEGOVINA
    {"BW", "BWA", 64},  // BOTSWANA
    {"BV", "BVT", 65},  // BOUVETISLAND
    {"BN", "BRN", 66},  // BRUNEI
    {"BF", "BFA", 67},  // BURKINAFASO
    {"BI", "BDI", 68},  // BURUNDI
    {"CV", "CPV", 71},  // CAPEVERDE
    {"KH", "KHM", 69},  // CAMBODIA
    {"CM", "CMR", 70},  // CAMEROON
    {"KY", "CYM", 72},  // CAYMANISLANDS
    {"CF", "CAF", 73},  // CENTRALAFRICANREPUBLIC
    {"TD", "TCD", 74},  // CHAD
    {"CL", "CHL", 75},  // CHILE
    {"CN", "CHN", 76},  // CHINA
    {"CX", "CXR", 77},  // CHRISTMASISLAND
    {"CC", "CCK", 78},  // COCOSISLANDS
    {"CO", "COL", 79},  // COLOMBIA
    {"KM", "COM", 80},  // COMOROS
    {"CG", "COG", 81},  // CONGO
    {"CK", "COK", 82},  // COOKISLANDS
    {"CR", "CRI", 83},  // COSTARICA
    {"HR", "HRV", 85},  // CROATIA
    {"CU", "CUB", 86},  // CUBA
    {"CW", "CUW", 87},  // CURACAO
    {"CY", "CYP", 88},  // CYPRUS
    {"DJ", "DJI", 89},  // DJIBOUTI
    {"DM", "DMA", 90},  // DOMINICA
    {"DO", "DOM", 91},  // DOMINICANREPUBLIC
    {"CD", "COD", 92},  // DRCONGO
    {"EC", "ECU", 93},  // ECUADOR
    {"EG", "EGY", 94},  // EGYPT
    {"SV", "SLV", 95},  // ELSALVADOR
    {"GQ", "GNQ", 96},  // EQUATORIALGUINEA
    {"ER", "ERI", 97},  // ERITREA
    {"EE", "EST", 98},  // ESTONIA
    {"ET", "ETH", 99},  // ETHIOPIA
    {"FK", "FLK", 100}, // FALKLANDISLANDS
    {"FO", "FRO", 101}, // FAROEISLANDS
    {"FJ", "FJI", 102}, // FIJI
    {"GF", "GUF", 103}, // FRENCHGUIANA
    {"PF", "PYF", 104}, // FRENCHPOLYNESIA
    {"GA", "GAB", 105}, // GABON
    {"GM", "GMB", 106}, // GAMBIA
    {"GE", "GEO", 107}, // GEORGIA
    {"GH", "GHA", 108}, // GHANA
    {"GI", "GIB", 109}, // GIBRALTAR
    {"GL", "GRL", 110}, // GREENLAND
    {"GD", "GRD", 111}, // GRENADA
    {"GP", "GLP", 112}, // GUADELOUPE
    {"GU", "GUM", 113}, // GUAM
    {"GT", "GTM", 114}, // GUATEMALA
    {"GG", "GGY", 115}, // GUERNSEY
    {"GN", "GIN", 116}, // GUINEA
    {"GW", "GNB", 117}, // GUINEABISSAU
    {"GY", "GUY", 118}, // GUYANA
    {"HT", "HTI", 119}, // HAITI
    {"VA", "VAT", 120}, // HOLYSEE
    {"HN", "HND", 121}, // HONDURAS
    {"HK", "HKG", 122}, // HONGKONG
    {"IN", "IND", 123}, // INDIA
    {"ID", "IDN", 124}, // INDONESIA
    {"IR", "IRN", 125}, // IRAN
    {"IQ", "IRQ", 126}, // IRAQ
    {"IM", "IMN", 127}, // ISLEOFMAN
    {"IL", "ISR", 128}, // ISRAEL
    {"CI", "CIV", 84},  // IVORYCOAST
    {"JM", "JAM", 129}, // JAMAICA
    {"JP", "JPN", 130}, // JAPAN
    {"JE", "JEY", 131}, // JERSEY
    {"JO", "JOR", 132}, // JORDAN
    {"KZ", "KAZ", 133}, // KAZAKHSTAN
    {"KE", "KEN", 134}, // KENYA
    {"KI", "KIR", 135}, // KIRIBATI
    {"KP", "PRK", 136}, // NORTHKOREA
    {"KR", "KOR", 137}, // SOUTHKOREA
    {"KW", "KWT", 138}, // KUWAIT
    {"KG", "KGZ", 139}, // KYRGYZSTAN
    {"LA", "LAO", 140}, // LAOS
    {"LV", "LVA", 141}, // LATVIA
    {"LB", "LBN", 142}, // LEBANON
    {"LS", "LSO", 143}, // LESOTHO
    {"LR", "LBR", 144}, // LIBERIA
    {"LY", "LBY", 145}, // LIBYA
    {"MO", "MAC", 146}, // MACAO
    {"MK", "MKD", 147}, // MACEDONIA
    {"MG", "MDG", 148}, // MADAGASCAR
    {"MW", "MWI", 149}, // MALAWI
    {"MY", "MYS", 150}, // MALAYSIA
    {"MV", "MDV", 151}, // MALDIVES
    {"ML", "MLI", 152}, // MALI
    {"MH", "MHL", 153}, // MARSHALLISLANDS
    {"MQ", "MTQ", 154}, // MARTINIQUE
    {"MR", "MRT", 155}, // MAURITANIA
    {"MU", "MUS", 156}, // MAURITIUS
    {"YT", "MYT", 157}, // MAYOTTE
    {"MX", "MEX", 158}, // MEXICO
    {"FM", "FSM", 159}, // MICRONESIA
    {"MD", "MDA", 160}, // MOLDOVA
    {"MN", "MNG", 161}, // MONGOLIA
    {"ME", "MNE", 162}, // MONTENEGRO
    {"MS", "MSR", 163}, // MONTSERRAT
    {"MA", "MAR", 164}, // MOROCCO
    {"MZ", "MOZ", 165}, // MOZAMBIQUE
    {"MM", "MMR", 166}, // MYANMAR
    {"NA", "NAM", 167}, // NAMIBIA
    {"NR", "NRU", 168}, // NAURU
    {"NP", "NPL", 169}, // NEPAL
    {"NC", "NCL", 170}, // NEWCALEDONIA
    {"NZ", "NZL", 171}, // NEWZEALAND
    {"NI", "NIC", 172}, // NICARAGUA
    {"NE", "NER", 173}, // NIGER
    {"NG", "NGA", 174}, // NIGERIA
    {"NU", "NIU", 175}, // NIUE
    {"NF", "NFK", 176}, // NORFOLKISLAND
    {"OM", "OMN", 177}, // OMAN
    {"PK", "PAK", 178}, // PAKISTAN
    {"PW", "PLW", 179}, // PALAU
    {"PS", "PSE", 180}, // PALESTINE
    {"PA", "PAN", 181}, // PANAMA
    {"PG", "PNG", 182}, // PAPUANEWGUINEA
    {"PY", "PRY", 183}, // PARAGUAY
    {"PE", "PER", 184}, // PERU
    {"PH", "PHL", 185}, // PHILIPPINES
    {"PN", "PCN", 186}, // PITCAIRN
    {"PR", "PRI", 187}, // PUERTORICO
    {"QA", "QAT", 188}, // QATAR
    {"RE", "REU", 189}, // REUNION
    {"RW", "RWA", 190}, // RWANDA
    {"BL", "BLM", 191}, // SAINTBARTHELEMY
    {"SH", "SHN", 192}, // SAINTHELENA
    {"KN", "KNA", 193}, // SAINTKITTSANDNEVIS
    {"LC", "LCA", 194}, // SAINTLUCIA
    {"VC", "VCT", 195}, // SAINTVINCENT
    {"WS", "WSM", 196}, // SAMOA
    {"ST", "STP", 197}, // SAOTOMEANDPRINCIPE
    {"SA", "SAU", 198}, // SAUDIARABIA
    {"SN", "SEN", 199}, // SENEGAL
    {"RS", "SRB", 200}, // SERBIA
    {"SC", "SYC", 201}, // SEYCHELLES
    {"SL", "SLE", 202}, // SIERRALEONE
    {"SG", "SGP", 203}, // SINGAPORE
    {"SB", "SLB", 204}, // SOLOMONISLANDS
    {"SO", "SOM", 205}, // SOMALIA
    {"ZA", "ZAF", 206}, // SOUTHAFRICA
    {"SS", "SSD", 207}, // SOUTHSUDAN
    {"LK", "LKA", 208}, // SRILANKA
    {"SD", "SDN", 209}, // SUDAN
    {"SR", "SUR", 210}, // SURINAME
    {"SZ", "SWZ", 211}, // SWAZILAND
    {"SY", "SYR", 212}, // SYRIA
    {"TW", "TWN", 213}, // TAIWAN
    {"TJ", "TJK", 214}, // TAJIKISTAN
    {"TZ", "TZA", 215}, // TANZANIA
    {"TH", "THA", 216}, // THAILAND
    {"TL", "TLS", 217}, // TIMOR
    {"TG", "TGO", 218}, // TOGO
    {"TO", "TON", 219}, // TONGA
    {"TT", "TTO", 220}, // TRINIDADANDTOBAGO
    {"TN", "TUN", 221}, // TUNISIA
    {"TM", "TKM", 222}, // TURKMENISTAN
    {"TV", "TUV", 223}, // TUVALU
    {"UG", "UGA", 224}, // UGANDA
    {"AE", "ARE", 225}, // UAE
    {"UY", "URY", 226}, // URUGUAY
    {"UZ", "UZB", 227}, // UZBEKISTAN
    {"VU", "VUT", 228}, // VANUATU
    {"VE", "VEN", 229}, // VENEZUELA
    {"VN", "VNM", 230}, // VIETNAM
    {"YE", "YEM", 231}, // YEMEN
    {"ZM", "ZMB", 232}, // ZAMBIA
};

std::mutex tempDirMutex;
char tempDir[KSOS_PATH_MAX] = "/tmp";

const languagerow *FindLanguage(uint32_t number) {
    for (const languagerow &row : languageTable)
        if (row.number == number) return &row;
    return nullptr;
}

// The value of the first locale variable that is set, as gettext reads them.
const char *LocaleVariable() {
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

std::string TempDirNative() {
    std::lock_guard<std::mutex> lock(tempDirMutex);
    return kslinux::SystemName(tempDir, false);
}

std::string TempDirRuntime() {
    std::lock_guard<std::mutex> lock(tempDirMutex);
    return tempDir;
}

// Makes a unique name in the temporary folder with make (mkstemp or mkdtemp) and writes it, in
// the runtime's encoding, into the buffer. The made object is removed again when the name does
// not fit.
template <typename Make>
int MakeTempName(char *buffer, size_t size, Make make, const char *suffix = "") {
    if (size) buffer[0] = 0;
    std::string leaf = "kestrelle.XXXXXX";
    std::string nativeSuffix = kslinux::SystemName(suffix, false);
    std::string native = kslinux::JoinPath(TempDirNative(), (leaf + nativeSuffix).c_str());
    std::string runtime = kslinux::JoinPath(TempDirRuntime(), (leaf + suffix).c_str());
    if (!make(native.data(), nativeSuffix.size())) return 0;
    // The system replaced the X's with plain ASCII letters and digits: take them over.
    size_t suffixLength = std::strlen(suffix);
    runtime.replace(runtime.size() - suffixLength - 6, 6,
                    native.substr(native.size() - nativeSuffix.size() - 6, 6));
    char precomposed[KSOS_PATH_MAX];
    ksos_PrecomposeUTF8(runtime.c_str(), precomposed, sizeof precomposed);
    if (runtime.size() >= sizeof precomposed || !kslinux::CopyBounded(buffer, size, precomposed)) {
        std::remove(native.c_str());
        if (size) buffer[0] = 0;
        return 0;
    }
    return 1;
}

} // namespace

// ---- Language and country ----

void ksos_GetPreferredLanguage(char *buffer, size_t size) {
    std::string locale = LocaleVariable();
    std::string preferred = locale;
    // LANGUAGE is a list of preferences that counts only when a locale other than C is set.
    const char *list = std::getenv("LANGUAGE");
    if (list && *list && !locale.empty() && locale != "C" && locale != "POSIX") {
        preferred = list;
        preferred = preferred.substr(0, preferred.find(':'));
    }
    size_t cut = preferred.find_first_of(".@");
    if (cut != std::string::npos) preferred.resize(cut);
    kslinux::CopyBounded(buffer, size, preferred.c_str());
}

uint32_t ksos_LanguageFromCode(const char *code) {
    for (const languagerow &row : languageTable)
        if (std::strcmp(row.code, code) == 0) return row.number;
    return KSOS_LANGUAGE_UNKNOWN;
}

uint32_t ksos_CountryFromCode(const char *code) {
    bool two = std::strlen(code) == 2;
    for (const countryrow &row : countryTable)
        if (std::strcmp(two ? row.code2 : row.code3, code) == 0) return row.number;
    return KSOS_COUNTRY_UNKNOWN;
}

uint32_t ksos_GetSystemLanguage(void) {
    char preferred[256];
    ksos_GetPreferredLanguage(preferred, sizeof preferred);
    if (std::strlen(preferred) < 2) return KSOS_LANGUAGE_UNKNOWN;
    preferred[2] = 0;
    return ksos_LanguageFromCode(preferred);
}

uint32_t ksos_GetSystemCountry(void) {
    char preferred[256];
    ksos_GetPreferredLanguage(preferred, sizeof preferred);
    const char *underscore = std::strchr(preferred, '_');
    if (!underscore) return KSOS_COUNTRY_UNKNOWN;
    return ksos_CountryFromCode(underscore + 1);
}

int ksos_GetCountryCodes(uint32_t number, const char **code2, const char **code3) {
    for (const countryrow &row : countryTable) {
        if (row.number == number) {
            if (code2) *code2 = row.code2;
            if (code3) *code3 = row.code3;
            return 1;
        }
    }
    return 0;
}

int ksos_GetLanguageCodes(uint32_t number, const char **code, const char **englishname) {
    const languagerow *row = FindLanguage(number);
    if (!row) return 0;
    if (code) *code = row->code;
    if (englishname) *englishname = row->englishname;
    return 1;
}

const char *ksos_GetLanguageNativeName(uint32_t number) {
    const languagerow *row = FindLanguage(number);
    return row ? row->nativename : nullptr;
}

const char *ksos_GetLanguageEnglishName(uint32_t number) {
    const languagerow *row = FindLanguage(number);
    return row ? row->englishname : nullptr;
}

// ---- Temporary names ----

void ksos_SetTempDir(const char *path) {
    std::lock_guard<std::mutex> lock(tempDirMutex);
    kslinux::CopyBounded(tempDir, sizeof tempDir, path && *path ? path : "/tmp");
}

void ksos_GetTempDir(char *buffer, size_t size) {
    kslinux::CopyBounded(buffer, size, TempDirRuntime().c_str());
}

int ksos_GetTempFileName(char *buffer, size_t size) {
    return MakeTempName(buffer, size, [](char *name, size_t) {
        int fd = mkstemp(name);
        if (fd < 0) return false;
        close(fd);
        return true;
    });
}

int ksos_GetTempFileNameSuffix(char *buffer, size_t size, const char *suffix) {
    // A suffix with a separator would place the file elsewhere.
    if (std::strchr(suffix, '/') || std::strchr(suffix, '\\')) {
        if (size) buffer[0] = 0;
        return 0;
    }
    return MakeTempName(
        buffer, size,
        [](char *name, size_t suffixLength) {
            int fd = mkstemps(name, static_cast<int>(suffixLength));
            if (fd < 0) return false;
            close(fd);
            return true;
        },
        suffix);
}

int ksos_MakeTempDir(char *buffer, size_t size) {
    // mkdtemp creates the folder exclusively with mode 0700.
    return MakeTempName(buffer, size, [](char *name, size_t) { return mkdtemp(name) != nullptr; });
}

namespace {

// The start time of a process in clock ticks since boot (field 22 of its stat file); 0 when it
// does not exist.
unsigned long long ProcessStartTime(long pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    // The command name in parentheses may hold anything: the fields follow its last ')'.
    const char *p = strrchr(text, ')');
    if (!p) return 0;
    p++;
    for (int field = 3; field < 22 && p; field++) p = strchr(p + 1, ' ');
    return p ? strtoull(p + 1, nullptr, 10) : 0;
}

// Removes the files of a folder (private folders hold no folders) and the folder.
void RemoveFlatFolder(const std::string &folder) {
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(folder.c_str());
}

// A private folder whose marker names a process that has ended (or another process that got its
// id since): owned by this user, not a link, and marked.
bool IsStalePrivateDir(const std::string &folder) {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    const int fd =
        open(kslinux::JoinPath(folder, KSOS_PRIVATE_MARKER).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    long pid = 0;
    unsigned long long start = 0;
    if (sscanf(text, "%ld %llu", &pid, &start) != 2 || pid <= 0) return false;
    return ProcessStartTime(pid) != start;
}

} // namespace

int ksos_MakePrivateDir(char *buffer, size_t size) {
    if (!ksos_MakeTempDir(buffer, size)) return 0;
    const std::string folder = kslinux::SystemName(buffer, false);
    char text[64];
    const int length = snprintf(text, sizeof text, "%ld %llu\n", long(getpid()), ProcessStartTime(getpid()));
    // Written under another name and renamed, so that a marker is never seen half written.
    const std::string marker = kslinux::JoinPath(folder, KSOS_PRIVATE_MARKER);
    const std::string partial = marker + "~";
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool marked = fd >= 0 && write(fd, text, size_t(length)) == length;
    if (fd >= 0 && close(fd) != 0) marked = false;
    if (marked && rename(partial.c_str(), marker.c_str()) != 0) marked = false;
    if (!marked) {
        RemoveFlatFolder(folder);
        if (size) buffer[0] = 0;
        return 0;
    }
    kslinux::SetSignalPrivateDir(folder.c_str());
    return 1;
}

void ksos_ForgetPrivateDir(void) { kslinux::SetSignalPrivateDir(nullptr); }

void ksos_RemoveStalePrivateDirs(void) {
    const std::string temp = TempDirNative();
    DIR *d = opendir(temp.c_str());
    if (!d) return;
    const size_t prefix = strlen("kestrelle.");
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "kestrelle.", prefix) != 0 || strlen(e->d_name) != prefix + 6) continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        const std::string folder = kslinux::JoinPath(temp, e->d_name);
        if (IsStalePrivateDir(folder)) RemoveFlatFolder(folder);
    }
    closedir(d);
}

// ---- Requester buttons ----

void ksos_MapRequesterButtons(const char **buttons, int *kind) {
    static const struct {
        const char *text;
        int kind;
    } sets[] = {{"OK", 3}, {"OK|Cancel", 0}, {"Yes|No", 1}, {"Yes|No|Cancel", 2}};
    if (!*buttons) return;
    for (const auto &set : sets) {
        if (strcasecmp(*buttons, set.text) == 0) {
            *kind = set.kind;
            *buttons = nullptr;
            return;
        }
    }
}

// ---- Random bytes ----

int ksos_GetRandomBytes(void *buffer, size_t count) {
    auto *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = getrandom(out + done, count - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (done == count) return 1;
    // Without getrandom the device gives the bytes.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    while (done < count) {
        ssize_t n = read(fd, out + done, count - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    close(fd);
    return done == count;
}
