// The readers of HTTP response headers, of the variable and environment XML form and of the network
// configuration document.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <climits>
#include <cstdlib>
#include <cstring>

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

void ApplyServerElement(const XMLNode* element, NetworkManager* network, GameManager* game) {
    NetworkManager::NetworkInfos* infos = network->GetNetworkInfo();
    const String& kind = element->GetName();
    if (Is(kind, {"SS", "OruServer", "S"})) {
        const String name = Attribute(element, {"n", "name"});
        const String address = Attribute(element, {"u", "url"});
        const String session = Attribute(element, {"s", "session", "ids"});
        if (address.IsEmpty()) return;
        const uint32_t id = CRCOf(name);
        const uint32_t sessionId = CRCOf(session);
        if (!infos->gameServers.Contains(id) && !infos->gameServers.AddEmpty(id)) return;
        NetworkManager::ServerInfos* server = infos->gameServers.Get(id);
        NetworkManager::SplitServerAddress(address, server->address, server->port);
        server->name = name;
        server->session = session;
        server->id = id;
        if (sessionId != 0) {
            if (!server->sessions.Contains(sessionId)) server->sessions.AddEmpty(sessionId);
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
            server->session = session;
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
            server->session = Attribute(element, {"s", "session", "ids"});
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
            server->session = Attribute(element, {"s", "session", "ids"});
        }
    }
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
        game->SetLocalUserID(id);
        if (Game* running = game->GetGame()) running->SetDefaultUserID(id);
        game->AddPendingUser(id, 0);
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

int32_t ReadNetworkConfiguration(const uint8_t* data, int32_t size, bool complete, void* user2) {
    auto* network = static_cast<NetworkManager*>(user2);
    GameManager* game = network ? network->GetGameManager() : nullptr;
    NetworkManager::NetworkInfos* infos = network ? network->GetNetworkInfo() : nullptr;
    if (!network || !game || !infos || size < 0) {
        if (infos && infos->networkStatus == 1) infos->networkStatus = 0;
        return -2;
    }
    if (!complete || size == 0) return -16;
    if (!data) return 0;

    String text;
    text.AppendCharacters(static_cast<uint32_t>(size), reinterpret_cast<const char*>(data));
    text.DecodeURL();
    // The document carries session values (cookies): only its arrival is logged, never its text.
    Log::Message(102, "Network Environement");

    XMLDoc& document = game->GetPendingDocument();
    if (!document.IsEmpty()) document.Empty();
    document.CreateFromString(text.GetBuffer());
    if (document.Error()) {
        document.Empty();
        Log::ErrorF(102, "incomplete XML : %s", document.ErrorDesc());
        document.ClearError();
        return size;
    }
    if (document.IsEmpty()) return 0;

    if (XMLNode* root = document.GetRootElement()) {
        if (XMLNode* section = Section(root, "N", "Network")) {
            for (uint32_t i = 0; i < section->GetChildCount(); ++i)
                ApplyServerElement(section->GetChildAt(i), network, game);
        }
        if (XMLNode* section = Section(root, "U", "Users")) {
            for (uint32_t i = 0; i < section->GetChildCount(); ++i)
                ApplyUserElement(section->GetChildAt(i), network, game);
        }
    }
    if (infos->networkStatus == 1) infos->networkStatus = 2;
    return 0;
}

}  // namespace

// ---- HTTP ----

bool MessageParser::HTTP_Split_Response(const Buffer& received, String& header, Buffer& body) {
    uint32_t end = Buffer::kNotFound;
    const uint32_t crlf = received.FindData(4, "\r\n\r\n", 0);
    if (crlf != Buffer::kNotFound) {
        end = crlf + 4;
    } else {
        const uint32_t lflf = received.FindData(2, "\n\n", 0);
        if (lflf == Buffer::kNotFound) return false;
        end = lflf + 2;
    }
    header.Empty();
    header.AppendCharacters(end, reinterpret_cast<const char*>(received.GetData()));
    body.Empty(false);
    if (received.GetDataSize() > end) body.AddData(received.GetDataSize() - end, received.GetData(end));
    return true;
}

bool MessageParser::HTTP_Read_HeaderField(const String& header, uint32_t field, void* out) {
    if (header.IsEmpty() || !out) return false;
    if (field == kStatus) {
        *static_cast<bool*>(out) = header.Find("200 OK") != String::kNotFound;
        return true;
    }
    const char* name = nullptr;
    uint32_t earliest = 0;
    switch (field) {
    case kSetCookie: name = "Set-Cookie", earliest = 2; break;
    case kContentLength: name = "Content-Length", earliest = 2; break;
    case kLastModified: name = "Last-Modified", earliest = 2; break;
    case kETag: name = "ETag", earliest = 11; break;
    case kTransferCoding: name = "transfer-coding", earliest = 3; break;
    default: return false;
    }
    const uint32_t at = header.Find(name);
    if (at == String::kNotFound || at < earliest) return false;
    const uint32_t colon = header.Find(":", at + static_cast<uint32_t>(std::strlen(name)));
    if (colon == String::kNotFound) return false;
    const uint32_t stop = header.FindFirstOf("\r\n;", colon + 1);
    if (stop == String::kNotFound) return false;
    String value = header.Mid(colon + 1, stop - colon - 1);
    value.TrimLeft(" \";").TrimRight(" \";");
    switch (field) {
    case kContentLength: *static_cast<int32_t*>(out) = LeadingNumber(value); break;
    case kTransferCoding: *static_cast<bool*>(out) = value == "chunked"; break;
    default: *static_cast<String*>(out) = value; break;
    }
    return true;
}

HTTPResponseCallback MessageParser::GetNetworkConfigurationCallback() { return &HTTP_Read_NetworkConfiguration; }

int32_t MessageParser::HTTP_Read_NetworkConfiguration(const uint8_t* data, int32_t size, uint32_t, bool complete,
                                                      const char*, void*, void* user2) {
    return ReadNetworkConfiguration(data, size, complete, user2);
}

// ---- Variable XML ----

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

bool MessageParser::XMLNode_Read_Environment(const XMLNode* node, Game* game) {
    if (!node || !game) return false;
    const String idText = Attribute(node, {"i", "userId"});
    if (idText.IsEmpty()) return false;
    GamePlayer* player = game->GetPlayer(ParseU32(idText.GetBuffer()));
    if (!player) return false;
    player->SetEnvironmentName(Attribute(node, {"n", "name"}));
    // Every variable of the element is stored, known or not: a whole-environment load empties the
    // environment before it asks, so only stored variables would leave nothing to load.
    if (node->GetChildCount() == 0) {
        const String dummy("__Dummy__");
        player->SetEnvironmentVariableValue(dummy, AIVariable());
        return true;
    }
    for (uint32_t i = 0; i < node->GetChildCount(); ++i) {
        AIVariable variable;
        const String name = XMLNode_Read_Variable(&variable, node->GetChildAt(i));
        if (variable.GetType() == AIVariable::kTypeNil || name.IsEmpty()) continue;
        player->SetEnvironmentVariableValue(name, variable);
        player->SetEnvironmentVariableStatus(name, 0);
    }
    return true;
}

}  // namespace ClientCore
