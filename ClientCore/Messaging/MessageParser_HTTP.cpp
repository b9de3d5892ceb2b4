// The readers of HTTP response headers, of the variable and environment XML form and of the network
// configuration document.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/BackgroundXMLParser.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLEntityTable.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace ClientCore {

using namespace EngineCore;

namespace {

// atoi's reading of the leading decimal digits, saturated; 0 when no digit leads.
int32_t LeadingNumber(const String& text) {
    int64_t value = 0;
    for (const char* p = text.GetBuffer(); *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// Where the value of the field name begins (right after its colon): the name matched at the start of a
// line after the status line, in any case, as HTTP names fields, blanks allowed before the colon. A name
// inside another field ("X-Note: Set-Cookie: ...", "X-Original-Content-Length") is not that field. Null
// when the header has no such field.
const char* FindFieldValue(const char* text, const char* name) {
    const size_t nameLength = std::strlen(name);
    for (const char* line = std::strchr(text, '\n'); line && *++line; line = std::strchr(line, '\n')) {
        if (strncasecmp(line, name, nameLength) != 0) continue;
        const char* p = line + nameLength;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == ':') return p + 1;
    }
    return nullptr;
}

// strtoul in base 10 with 32-bit results: a leading '-' negates modulo 2^32, overflow gives 0xFFFFFFFF.
uint32_t ParseU32(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    const uint32_t result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

// The first attribute among names whose value is not empty, or "".
String Attribute(const XMLNode* node, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = node->GetAttributeValue(name);
        if (value && *value) return String(value);
    }
    return String();
}

// The first child named first, else the first named second.
XMLNode* Section(const XMLNode* node, const char* first, const char* second) {
    XMLNode* section = node->GetFirstChild(first);
    return section ? section : node->GetFirstChild(second);
}

bool Is(const String& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (name == n) return true;
    }
    return false;
}

bool EqualsNoCase(const String& text, const char* word) { return text.Compare(String(word), false) == 0; }

uint32_t CRCOf(const String& text) { return text.IsEmpty() ? 0 : CRC32::Compute(text.GetBuffer()); }

void SetKernelEnvironmentURL(const String& url) {
    if (Kernel::NetworkInfos* infos = Kernel::GetInstance()->GetNetworkInfos()) infos->environmentURL = url;
}

using ServerTable = IntegerHashTable<NetworkManager::ServerInfos, 0>;

// Gives an HTTP server the session of its element. A session that could not be sent back (a control
// character in it) would have every later request to the server refused: it is dropped, and the server
// keeps the session it had. Its value is a secret: the line names the host only.
void StoreSession(NetworkManager::ServerInfos& server, const String& url, const String& session) {
    if (!HTTPRequest::GetRefusal(String(), session, nullptr)) {
        server.session = session;
        return;
    }
    String host;
    int32_t port = 0;
    NetworkManager::SplitURL(url, host, port);
    Log::WarningF(102,
                  "The network configuration gives %s a session that cannot be sent back (a control character in "
                  "it): dropped",
                  HTTPRequest::URLForLog(host).GetBuffer());
}

// The server record a server element of the network section names: its table and id. False for an element
// that names none (no address or URL, a "LOCAL" server, not a server element).
bool NamedRecord(const XMLNode* element, NetworkManager::NetworkInfos& infos, ServerTable*& table, uint32_t& id) {
    const String& kind = element->GetName();
    const bool gameServer = Is(kind, {"SS", "OruServer", "S"});
    const bool local = Is(kind, {"ES", "EnvServer", "I", "DS", "DataServer"});
    if (!gameServer && !local && !Is(kind, {"AS", "AuthServer"})) return false;
    const String address = Attribute(element, {"u", "url"});
    if (address.IsEmpty() || (local && EqualsNoCase(address, "LOCAL"))) return false;
    table = gameServer ? &infos.gameServers : &infos.httpServers;
    id = CRCOf(gameServer ? Attribute(element, {"n", "name"}) : address);
    return true;
}

// Adds the new records named by the first count elements of the section, as far as their table keeps
// fewer than kMaxServers, each table in one pass: a long list costs no shift of the table per server.
// Answers how many of those elements name a record that found no room.
uint32_t AddServerRecords(const XMLNode* section, uint32_t count, NetworkManager::NetworkInfos& infos) {
    IntegerHashTable<uint8_t, 0> fresh[2];
    uint32_t refused = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ServerTable* table = nullptr;
        uint32_t id = 0;
        if (!NamedRecord(section->GetChildAt(i), infos, table, id) || table->Contains(id)) continue;
        IntegerHashTable<uint8_t, 0>& ids = fresh[table == &infos.gameServers ? 0 : 1];
        if (ids.Contains(id)) continue;
        if (table->GetCount() + ids.GetCount() >= NetworkManager::kMaxServers || !ids.AddEmpty(id)) ++refused;
    }
    ServerTable* tables[2] = {&infos.gameServers, &infos.httpServers};
    for (uint32_t t = 0; t < 2; ++t) {
        const Array<uint32_t, 0>& ids = fresh[t].GetKeys();
        if (!tables[t]->AddEmptyKeys(ids.GetData(), ids.GetCount())) {
            refused += ids.GetCount();
            continue;
        }
        for (uint32_t i = 0; i < ids.GetCount(); ++i) tables[t]->Get(ids[i])->id = ids[i];
    }
    return refused;
}

// Applies one server element whose record, if it names one, exists (an element whose record found no room
// is skipped).
void ApplyServerElement(const XMLNode* element, NetworkManager* network, GameManager* game) {
    NetworkManager::NetworkInfos* infos = network->GetNetworkInfo();
    ServerTable* table = nullptr;
    uint32_t recordId = 0;
    if (NamedRecord(element, *infos, table, recordId) && !table->Contains(recordId)) return;
    const String& kind = element->GetName();
    if (Is(kind, {"SS", "OruServer", "S"})) {
        const String name = Attribute(element, {"n", "name"});
        const String address = Attribute(element, {"u", "url"});
        const String session = Attribute(element, {"s", "session", "ids"});
        if (address.IsEmpty()) return;
        const uint32_t id = CRCOf(name);
        const uint32_t sessionId = CRCOf(session);
        NetworkManager::ServerInfos* server = infos->gameServers.Get(id);
        if (!server) return;
        NetworkManager::SplitServerAddress(address, server->address, server->port);
        server->name = name;
        server->session = session;
        server->id = id;
        if (sessionId != 0) {
            const bool known = server->sessions.Contains(sessionId);
            const bool full = server->sessions.GetCount() >= NetworkManager::kMaxSessions;
            if (!known && full) network->GetSessionDrops().Add(1);
            else if (!known) server->sessions.AddEmpty(sessionId);
            if (NetworkManager::SessionInfos* entry = server->sessions.Get(sessionId)) entry->name = session;
        }
    } else if (Is(kind, {"ES", "EnvServer", "I"})) {
        const String url = Attribute(element, {"u", "url"});
        if (url.IsEmpty()) {
            Log::Error(115, "Malformed network configuration (Environnement Server address missing).");
            return;
        }
        const String session = Attribute(element, {"s", "session", "ids"});
        const String method = Attribute(element, {"m", "method"});
        game->SetEnvironnementMethod(EqualsNoCase(method, "POST") ? 1 : 0);
        if (EqualsNoCase(url, "LOCAL")) {
            infos->environmentServerId = 0;
            return;
        }
        infos->environmentServerId = CRCOf(url);
        if (infos->dataServerId == 0) infos->dataServerId = infos->environmentServerId;
        if (NetworkManager::ServerInfos* server = infos->GetEnvironnmentServer()) {
            server->address = url;
            StoreSession(*server, url, session);
        }
        SetKernelEnvironmentURL(url);
    } else if (Is(kind, {"AS", "AuthServer"})) {
        const String url = Attribute(element, {"u", "url"});
        if (url.IsEmpty()) {
            Log::Error(115, "Malformed network configuration (Authenticate Server address missing).");
            return;
        }
        infos->authenticateServerId = CRCOf(url);
        if (NetworkManager::ServerInfos* server = infos->GetAuthenticateServer()) {
            server->address = url;
            StoreSession(*server, url, Attribute(element, {"s", "session", "ids"}));
        }
    } else if (Is(kind, {"DS", "DataServer"})) {
        const String url = Attribute(element, {"u", "url"});
        if (url.IsEmpty()) {
            Log::Error(115, "Malformed network configuration (Data Server address missing).");
            return;
        }
        if (EqualsNoCase(url, "LOCAL")) {
            infos->dataServerId = 0;
            return;
        }
        infos->dataServerId = CRCOf(url);
        if (NetworkManager::ServerInfos* server = infos->GetDataServer()) {
            server->address = url;
            StoreSession(*server, url, Attribute(element, {"s", "session", "ids"}));
        }
    }
}

// Reads the first kMaxServers elements of the server list and counts the rest, with the elements whose new
// record found no room, in one line: what one answer costs is bounded, however long its list.
void ApplyServerList(const XMLNode* section, uint32_t droppedWhileRead, NetworkManager* network, GameManager* game) {
    const uint32_t total = section->GetChildCount();
    const uint32_t count = total < NetworkManager::kMaxServers ? total : NetworkManager::kMaxServers;
    const uint32_t dropped =
        droppedWhileRead + total - count + AddServerRecords(section, count, *network->GetNetworkInfo());
    for (uint32_t i = 0; i < count; ++i) ApplyServerElement(section->GetChildAt(i), network, game);
    if (dropped > 0) network->GetServerDrops().Add(dropped);
}

void ApplyUserElement(const XMLNode* element, NetworkManager* network, GameManager* game) {
    NetworkManager::NetworkInfos* infos = network->GetNetworkInfo();
    const String& kind = element->GetName();
    if (Is(kind, {"L", "Local"})) {
        const String text = Attribute(element, {"idu", "userId"});
        if (EqualsNoCase(text, "INVALID")) {
            if (infos->networkStatus == 1) infos->networkStatus = 0;
            return;
        }
        if (text.IsEmpty()) {
            Log::Error(115, "Malformed network configuration (User id missing).");
            return;
        }
        const uint32_t id = ParseU32(text.GetBuffer());
        if (id == 0xFFFFFFFFu) {
            if (infos->networkStatus == 1) infos->networkStatus = 0;
            return;
        }
        if (infos->networkStatus == 1) infos->networkStatus = 2;
        else if (infos->networkStatus == 0 && (!infos->gameServers.IsEmpty() || !infos->httpServers.IsEmpty()))
            infos->networkStatus = 2;
        Log::MessageF(102, "Local User : %i", static_cast<int32_t>(id));
        game->RenameLocalUser(id);
    } else if (Is(kind, {"A", "Add"})) {
        const String text = Attribute(element, {"idu", "userId"});
        if (EqualsNoCase(text, "INVALID")) return;
        if (text.IsEmpty()) {
            Log::Error(115, "Malformed network configuration (additionnal User id missing).");
            return;
        }
        game->AddPendingUser(ParseU32(text.GetBuffer()), 0);
    }
}

// Applies a read configuration document: "incomplete XML" and the answer's size when it did not parse;
// nothing (0) when it is empty; else its network and users sections and the final status rule (0).
int32_t ApplyConfiguration(XMLDoc& document, int32_t size, NetworkManager* network, GameManager* game) {
    // A text the heap could not take whole is read as none of it: nothing of a part is applied.
    if (document.Error() || document.OutOfMemory()) {
        document.Empty();
        Log::ErrorF(102, "incomplete XML : %s", document.OutOfMemory() ? "not enough memory" : document.ErrorDesc());
        document.ClearError();
        return size;
    }
    if (document.IsEmpty()) return 0;
    if (XMLNode* root = document.GetRootElement()) {
        const ParseInfo& info = document.GetParseInfo();
        if (XMLNode* section = Section(root, "N", "Network"))
            ApplyServerList(section, info.GetDroppedChildren(section->GetName().GetBuffer()), network, game);
        if (XMLNode* section = Section(root, "U", "Users")) {
            // Past the most users the game keeps, the rest of the list is counted, not read.
            const uint32_t total = section->GetChildCount();
            const uint32_t count = total < GameManager::kMaxUsers ? total : GameManager::kMaxUsers;
            for (uint32_t i = 0; i < count; ++i) ApplyUserElement(section->GetChildAt(i), network, game);
            const uint32_t dropped = total - count + info.GetDroppedChildren(section->GetName().GetBuffer());
            if (dropped > 0) game->CountDroppedUsers(dropped);
        }
    }
    NetworkManager::NetworkInfos* infos = network->GetNetworkInfo();
    if (infos->networkStatus == 1) infos->networkStatus = 2;
    return 0;
}

// The pending document of a configuration read in the background: its root element with a copy of the
// environment element only, all that the game manager's frame reads. The rest of the tree, however large,
// is freed with the parser's document, away from the main thread. False, the pending document empty, when
// the heap refused a block of the copy.
bool KeepEnvironment(const XMLDoc& parsed, XMLDoc& pending) {
    const XMLNode* root = parsed.GetRootElement();
    if (!root) return true;
    const XMLNode* environment = root->GetFirstChild("VE");
    XMLNode* kept = pending.AppendChild(root->GetName().GetBuffer(), nullptr);
    if (kept && !environment) return true;
    XMLNode* copy = kept ? XMLNode::Create(nullptr, nullptr) : nullptr;
    if (copy && copy->Copy(environment)) {
        kept->AddChild(copy);
        if (copy->GetParent() == kept) return true;
    }
    if (copy && copy->GetParent() != kept) XMLNode::Destroy(copy);
    pending.Empty();
    return false;
}

// The variables that an answer's parse dropped past the most an environment keeps, in one line.
void TellDroppedElements(uint32_t dropped) {
    if (dropped == 0) return;
    Log::ErrorF(115, "Environment too long: %u variables dropped", dropped);
}

int32_t ReadNetworkConfiguration(const uint8_t* data, int32_t size, bool complete, void* user1, void* user2) {
    auto* network = static_cast<NetworkManager*>(user2);
    GameManager* game = network ? network->GetGameManager() : nullptr;
    NetworkManager::NetworkInfos* infos = network ? network->GetNetworkInfo() : nullptr;
    BackgroundXMLParser* parser = network ? network->GetConfigurationParser() : nullptr;
    // An answer that names itself (user1) is read in the background; others (a local file) at once.
    const uintptr_t owner = parser ? reinterpret_cast<uintptr_t>(user1) : 0;
    if (!network || !game || !infos || size < 0) {
        if (infos && infos->networkStatus == 1) infos->networkStatus = 0;
        if (owner != 0 && parser->GetOwner() == owner) parser->Discard();
        return -2;
    }
    if (!complete) return -16;
    // A whole answer without a body (or whose body was read already) ends the request: waiting for more
    // would hold its HTTP channel, and every request behind it, for the rest of the run.
    if (size == 0 || !data) return 0;

    XMLDoc& pending = game->GetPendingDocument();
    if (owner == 0) {
        const Memory::RefusalWatch watch;
        String text;
        // As long as the answer: a refusal is told by the watch.
        (void)text.TryAppendCharacters(static_cast<uint32_t>(size), reinterpret_cast<const char*>(data));
        text.DecodeURL();
        // The document carries session values (cookies): only its arrival is logged, never its text.
        Log::Message(102, "Network Environement");
        if (!pending.IsEmpty()) pending.Empty();
        // A text that could not be had whole is read as none.
        if (watch.Refused()) {
            Log::Error(102, "incomplete XML : not enough memory");
            return size;
        }
        ParseInfo& info = pending.GetParseInfo();
        const XMLEntityTable* entities = info.entityTable;
        const uint32_t limits = info.childLimitCount;
        MessageParser::LimitNetworkConfigurationLists(info);
        info.entityTable = &MessageParser::GetVariableEntities();
        pending.CreateFromString(text.GetBuffer());
        TellDroppedElements(info.GetDroppedChildren("VE"));
        const int32_t result = ApplyConfiguration(pending, size, network, game);
        info.childLimitCount = limits;
        info.entityTable = entities;
        return result;
    }
    // The request is complete: it waits, delivered again each frame, while its text is parsed (or while
    // another answer's is: this one begins at a later delivery). The document is read at a delivery after
    // the one that began its parse, so no delivery parses.
    if (parser->GetOwner() != owner) {
        if (parser->Begin(owner, data, static_cast<uint32_t>(size))) Log::Message(102, "Network Environement");
        return -16;
    }
    if (!parser->IsDone(owner)) return -16;
    XMLDoc& parsed = parser->GetDocument();
    TellDroppedElements(parsed.GetParseInfo().GetDroppedChildren("VE"));
    if (!pending.IsEmpty()) pending.Empty();
    if (parser->OutOfMemory() || (!parsed.Error() && !KeepEnvironment(parsed, pending))) {
        Log::Error(102, "incomplete XML : not enough memory");
        parser->Discard();
        return size;
    }
    const int32_t result = ApplyConfiguration(parsed, size, network, game);
    parser->Discard();
    return result;
}

}  // namespace

void MessageParser::LimitNetworkConfigurationLists(ParseInfo& info) {
    info.LimitChildren("VE", kMaxEnvironmentVariables);
    info.LimitChildren("N", NetworkManager::kMaxServers);
    info.LimitChildren("Network", NetworkManager::kMaxServers);
    info.LimitChildren("U", GameManager::kMaxUsers);
    info.LimitChildren("Users", GameManager::kMaxUsers);
}

// ---- HTTP ----

bool MessageParser::HTTP_Split_Response(const Buffer& received, String& header, Buffer& body) {
    // The header ends at its first empty line, whether its lines end in CR LF or in LF alone (or both, mixed):
    // a CR LF CR LF further on belongs to the body.
    const uint8_t* data = received.GetData();
    const uint32_t size = received.GetDataSize();
    uint32_t end = Buffer::kNotFound;
    for (uint32_t at = 0; at < size && end == Buffer::kNotFound; ++at) {
        const void* lf = std::memchr(data + at, '\n', size - at);
        if (!lf) break;
        at = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - data);
        if (at + 1 < size && data[at + 1] == '\n') end = at + 2;
        else if (at + 2 < size && data[at + 1] == '\r' && data[at + 2] == '\n') end = at + 3;
    }
    if (end == Buffer::kNotFound) return false;
    header.Empty();
    header.AppendCharacters(end, reinterpret_cast<const char*>(received.GetData()));
    body.Empty(false);
    if (received.GetDataSize() > end) body.AddData(received.GetDataSize() - end, received.GetData(end));
    return true;
}

bool MessageParser::HTTP_Read_HeaderField(const String& header, uint32_t field, void* out) {
    if (header.IsEmpty() || !out) return false;
    if (field == kStatus) {
        // Success is the status line's code alone: "200 OK" in another field (a Location, a proxy's note) is
        // no success, and a 200 with another reason text ("200 Okay", none at all) is one.
        *static_cast<bool*>(out) = HTTP_Read_StatusCode(header) == 200;
        return true;
    }
    const char* name = nullptr;
    switch (field) {
    case kSetCookie: name = "Set-Cookie"; break;
    case kContentLength: name = "Content-Length"; break;
    case kLastModified: name = "Last-Modified"; break;
    case kETag: name = "ETag"; break;
    case kTransferCoding: name = "transfer-coding"; break;
    default: return false;
    }
    const char* start = FindFieldValue(header.GetBuffer(), name);
    if (!start) return false;
    // The value ends at the line's end or at the first ";" (of a Set-Cookie, the first pair is the cookie).
    const char* stop = start + std::strcspn(start, "\r\n;");
    if (*stop == '\0') return false;
    String value;
    value.AppendCharacters(static_cast<uint32_t>(stop - start), start);
    value.TrimLeft(" \";").TrimRight(" \";");
    switch (field) {
    case kContentLength: *static_cast<int32_t*>(out) = LeadingNumber(value); break;
    case kTransferCoding: *static_cast<bool*>(out) = value == "chunked"; break;
    default: *static_cast<String*>(out) = value; break;
    }
    return true;
}

uint32_t MessageParser::HTTP_Read_StatusCode(const String& header) {
    const char* text = header.GetBuffer();
    if (std::strncmp(text, "HTTP/", 5) != 0) return 0;
    const char* p = text + 5;
    while (*p && *p != ' ' && *p != '\r' && *p != '\n') ++p;
    while (*p == ' ') ++p;
    uint32_t code = 0;
    for (int i = 0; i < 3; ++i, ++p) {
        if (*p < '0' || *p > '9') return 0;
        code = code * 10 + static_cast<uint32_t>(*p - '0');
    }
    return (*p >= '0' && *p <= '9') ? 0 : code;
}

bool MessageParser::HTTP_Find_Field(const String& header, const char* name, String& value) {
    const char* p = FindFieldValue(header.GetBuffer(), name);
    if (!p) return false;
    while (*p == ' ' || *p == '\t') ++p;
    const char* end = p;
    while (*end && *end != '\r' && *end != '\n') ++end;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
    value.Empty();
    value.AppendCharacters(static_cast<uint32_t>(end - p), p);
    return true;
}

bool MessageParser::HTTP_Find_FieldText(const String& header, const char* name, String& value) {
    const char* p = FindFieldValue(header.GetBuffer(), name);
    const char* end = p ? std::strchr(p, '\n') : nullptr;
    if (!end) return false;
    if (end > p && end[-1] == '\r') --end;
    value.Empty();
    value.AppendCharacters(static_cast<uint32_t>(end - p), p);
    return true;
}

const char* MessageParser::HTTP_Check_Header(const String& header) {
    const char* text = header.GetBuffer();
    const char* const end = text + header.GetLength();
    if (std::memchr(text, '\0', header.GetLength())) return "the answer's header holds a NUL byte";
    for (const char* cr = text; (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<size_t>(end - cr))));
         ++cr) {
        if (cr + 1 == end || cr[1] != '\n') return "the answer's header holds a CR that ends no line";
    }
    const char* line = static_cast<const char*>(std::memchr(text, '\n', header.GetLength()));
    if (!line) return nullptr;  // the status line alone
    String length;
    bool transferCoding = false, contentCoding = false;
    for (++line; line < end;) {
        const char* eol = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!eol) eol = end;
        const char* stop = eol > line && eol[-1] == '\r' ? eol - 1 : eol;
        if (stop == line) break;  // the empty line that ends the header
        if (*line == ' ' || *line == '\t') return "the answer's header folds a field onto a line of its own";
        const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(stop - line)));
        const char* nameEnd = colon;
        while (nameEnd && nameEnd > line && (nameEnd[-1] == ' ' || nameEnd[-1] == '\t')) --nameEnd;
        if (!colon || nameEnd == line) return "the answer's header has a line that is no field";
        for (const char* c = line; c < nameEnd; ++c)
            if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7F) return "the answer's header has a line that is no field";
        const size_t nameLength = static_cast<size_t>(nameEnd - line);
        auto named = [&](const char* name) {
            return std::strlen(name) == nameLength && strncasecmp(line, name, nameLength) == 0;
        };
        const char* value = colon + 1;
        const char* valueEnd = stop;
        while (value < valueEnd && (*value == ' ' || *value == '\t')) ++value;
        while (valueEnd > value && (valueEnd[-1] == ' ' || valueEnd[-1] == '\t')) --valueEnd;
        if (named("Content-Length")) {
            if (value == valueEnd) return "the answer's Content-Length is not a number";
            for (const char* c = value; c < valueEnd; ++c)
                if (*c < '0' || *c > '9') return "the answer's Content-Length is not a number";
            String number;
            number.AppendCharacters(static_cast<uint32_t>(valueEnd - value), value);
            if (!length.IsEmpty() && length != number) return "the answer's header gives two Content-Lengths";
            length = number;
        } else if (named("Transfer-Encoding")) {
            if (transferCoding) return "the answer's header gives Transfer-Encoding twice";
            transferCoding = true;
        } else if (named("Content-Encoding")) {
            if (contentCoding) return "the answer's header gives Content-Encoding twice";
            contentCoding = true;
        }
        line = eol + 1;
    }
    return nullptr;
}

MessageParser::HTTPChunkedResult MessageParser::HTTP_Decode_Chunked(HTTPChunkedState& state, const uint8_t* data,
                                                                    uint32_t count, Buffer& out) {
    enum : uint8_t { kSize, kExtension, kSizeLF, kData, kDataEnd, kDataLF, kTrailerStart, kTrailerLine,
                     kTrailerLF, kDone, kBroken };
    uint32_t at = 0;
    auto broken = [&state] {
        state.step = kBroken;
        return HTTPChunkedResult::kBroken;
    };
    while (at < count && state.step != kDone && state.step != kBroken) {
        const uint8_t c = data[at];
        switch (state.step) {
        case kSize:
        case kExtension: {
            if (++state.lineBytes > kMaxChunkLineBytes) return broken();
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (state.step == kSize && hex) {
                const uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
                // Leading zeros add nothing.
                if (state.remaining != 0 || digit != 0) ++state.digits;
                if (state.digits > 8) return broken();  // beyond 32 bits: no answer here is that large
                state.remaining = state.remaining * 16 + digit;
                ++at;
                break;
            }
            if (c == '\r' || c == '\n') {
                // The size line ends: it must have held a number.
                if (state.lineBytes == 1) return broken();
                state.step = c == '\r' ? kSizeLF : (state.remaining ? kData : kTrailerStart);
                state.lineBytes = 0;
                state.digits = 0;
                ++at;
                break;
            }
            if (state.step == kSize && (state.lineBytes == 1 || (c != ';' && c != ' ' && c != '\t')))
                return broken();
            state.step = kExtension;
            ++at;
            break;
        }
        case kSizeLF:
            if (c != '\n') return broken();
            state.step = state.remaining ? kData : kTrailerStart;
            ++at;
            break;
        case kData: {
            const uint32_t take = count - at < state.remaining ? count - at : state.remaining;
            if (!out.AddData(take, data + at)) return broken();
            at += take;
            state.remaining -= take;
            if (state.remaining == 0) state.step = kDataEnd;
            break;
        }
        case kDataEnd:
            if (c == '\r') state.step = kDataLF;
            else if (c == '\n') state.step = kSize;
            else return broken();
            ++at;
            break;
        case kDataLF:
            if (c != '\n') return broken();
            state.step = kSize;
            ++at;
            break;
        case kTrailerStart:
        case kTrailerLine:
            if (++state.trailerBytes > kMaxChunkTrailerBytes) return broken();
            if (state.step == kTrailerStart && c == '\r') state.step = kTrailerLF;
            else if (c == '\n') state.step = state.step == kTrailerStart ? kDone : kTrailerStart;
            else state.step = kTrailerLine;
            ++at;
            break;
        case kTrailerLF:
            if (c != '\n') return broken();
            state.step = kDone;
            ++at;
            break;
        default: break;
        }
    }
    if (state.step == kBroken) return HTTPChunkedResult::kBroken;
    return state.step == kDone ? HTTPChunkedResult::kDone : HTTPChunkedResult::kMore;
}

HTTPResponseCallback MessageParser::GetNetworkConfigurationCallback() { return &HTTP_Read_NetworkConfiguration; }

int32_t MessageParser::HTTP_Read_NetworkConfiguration(const uint8_t* data, int32_t size, uint32_t, bool complete,
                                                      const char*, void* user1, void* user2) {
    return ReadNetworkConfiguration(data, size, complete, user1, user2);
}

// ---- Variable XML ----

const XMLEntityTable& MessageParser::GetVariableEntities() {
    static const XMLEntityTable::Entry entries[] = {
        {'&', "&amp;", 5}, {'"', "&quot;", 6}, {'\'', "&apos;", 6}, {'<', "&lt;", 4},
        {'>', "&gt;", 4},  {'\t', "&#9;", 4},  {'\n', "&#10;", 5},  {'\r', "&#13;", 5},
    };
    static XMLEntityTable table = [] {
        XMLEntityTable t;
        t.entries = entries;
        t.count = sizeof entries / sizeof entries[0];
        return t;
    }();
    return table;
}

String MessageParser::XMLNode_Read_Variable(AIVariable* out, const XMLNode* node) {
    if (!out || !node) return String();
    if (node->GetName() != "V" && node->GetName() != "Var") return String();
    uint8_t type = AIVariable::kTypeNil;
    const String typeText = Attribute(node, {"t", "type"});
    if (typeText == "1" || typeText == "NUMBER") type = AIVariable::kTypeNumber;
    else if (typeText == "2" || typeText == "STRING") type = AIVariable::kTypeString;
    else if (typeText == "3" || typeText == "BOOLEAN") type = AIVariable::kTypeBoolean;
    else if (typeText == "4") type = AIVariable::kTypeTable;

    const String& text = node->GetValue();
    switch (type) {
    case AIVariable::kTypeNumber:
        out->SetNumberValue(static_cast<float>(std::strtod(text.GetBuffer(), nullptr)));
        break;
    case AIVariable::kTypeString: out->SetStringValue(text); break;
    case AIVariable::kTypeBoolean: out->SetBooleanValue(text == "true" || text == "1"); break;
    case AIVariable::kTypeTable: {
        AIVariableArray elements;
        for (uint32_t i = 0; i < node->GetChildCount(); ++i) {
            AIVariable element;
            XMLNode_Read_Variable(&element, node->GetChildAt(i));
            if (elements.Add(element) == 0xFFFFFFFFu) break;
        }
        out->SetTableValue(&elements);
        break;
    }
    default: break;
    }
    if (const char* name = node->GetAttributeValue("n")) return String(name);
    if (const char* name = node->GetAttributeValue("name")) return String(name);
    return String();
}

bool MessageParser::IsSelectedVariable(const String& name, const String& variable) {
    return variable.Contains('*') ? name.MatchWildcard(variable.GetBuffer(), 0, true) : name == variable;
}

bool MessageParser::XMLNode_Read_Variables(const XMLNode* node, const String* selected, bool keepNil,
                                           StringHashTable<AIVariable, 0>& variables) {
    const Memory::RefusalWatch watch;
    // Read first, then stored in the table's key order: each insertion then lands at (or near) the end of
    // the sorted table instead of moving what is stored, so a long environment costs no more than its
    // reading and one sort.
    const uint32_t count = node->GetChildCount();
    Array<String> names;
    Array<AIVariable> values;
    Array<uint32_t> order;
    if (!names.Reserve(count) || !values.Reserve(count) || !order.Reserve(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        AIVariable variable;
        const String name = XMLNode_Read_Variable(&variable, node->GetChildAt(i));
        if ((!keepNil && variable.GetType() == AIVariable::kTypeNil) || name.IsEmpty() ||
            (selected && !IsSelectedVariable(name, *selected)))
            continue;
        order.Add(names.GetCount());
        names.Add(name);
        values.Add(variable);
    }
    // Stable: of two variables of one name, the later one is stored last and wins, as before.
    std::stable_sort(order.GetData(), order.GetData() + order.GetCount(),
                     [&names](uint32_t a, uint32_t b) { return names[a].CompareFast(names[b]) < 0; });
    for (uint32_t i = 0; i < order.GetCount() && !watch.Refused(); ++i) {
        const String& name = names[order[i]];
        AIVariable* stored = variables.Get(name);
        if (stored) *stored = values[order[i]];
        else if (variables.Add(name, values[order[i]])) stored = variables.Get(name);
        if (stored) stored->SetCustomFlags(BitField16(0));
    }
    return !watch.Refused();
}

bool MessageParser::XMLNode_Read_Environment(const XMLNode* node, Game* game) {
    if (!node || !game) return false;
    // Every variable of the element is stored, known or not: a whole-environment load empties the
    // environment before it asks, so only stored variables would leave nothing to load. The environment is
    // built aside and taken whole: an answer that the heap cuts short changes nothing.
    const Memory::RefusalWatch watch;
    const String idText = Attribute(node, {"i", "userId"});
    if (watch.Refused()) {
        Log::Error(102, "not enough memory to read a GamePlayerEnvironment.");
        return false;
    }
    if (idText.IsEmpty()) return false;
    GamePlayer* player = game->GetPlayer(ParseU32(idText.GetBuffer()));
    if (!player) return false;
    String name = Attribute(node, {"n", "name"});
    StringHashTable<AIVariable, 0> variables;
    variables.Copy(player->GetEnvironment());
    if (node->GetChildCount() == 0) {
        const String dummy("__Dummy__");
        if (AIVariable* stored = variables.Get(dummy)) *stored = AIVariable();
        else variables.Add(dummy, AIVariable());
    } else {
        XMLNode_Read_Variables(node, nullptr, false, variables);
    }
    if (watch.Refused()) {
        Log::ErrorF(102, "not enough memory to read the GamePlayerEnvironment of user %u.", player->GetID());
        return false;
    }
    player->TakeEnvironment(name, variables);
    return true;
}

}  // namespace ClientCore
