/*
 * Sends one SOAP action to a router's control address and sorts what comes back into an outcome
 * the caller can act on. CallSoap builds the envelope, hands it to ExchangeHttp, and lets
 * miniupnpc parse the body into a list of names and values. The outcome starts as NoAnswer, drops
 * to Unreadable once something has come back, and becomes Fault or Done only when the body proves
 * it.
 */
#include "portmap/UpnpSoap.h"

#include <miniupnpc/upnpreplyparse.h>

#include <cstdlib>
#include <cstring>

#include "portmap/BoundedHttp.h"

namespace parlavox {

namespace {

// Goes over the input once, character by character, so the ampersand of an entity just written is
// not escaped again.
std::string EscapeXml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// True when `xml` has an element `name` (with any namespace prefix).
bool HasElement(const std::string& xml, const std::string& name)
{
    for (std::size_t open = xml.find('<'); open != std::string::npos; open = xml.find('<', open + 1)) {
        // A closing tag has its slash right after the bracket, so its name comes out empty and
        // only opening tags can match.
        const std::size_t end = xml.find_first_of(" \t\r\n/>", open + 1);
        if (end == std::string::npos)
            return false;
        std::string tag = xml.substr(open + 1, end - open - 1);
        if (const std::size_t colon = tag.find(':'); colon != std::string::npos)
            tag.erase(0, colon + 1);
        if (tag == name)
            return true;
    }
    return false;
}

} // namespace

SoapAnswer CallSoap(const std::string& controlUrl, const std::string& serviceType, const std::string& action,
                    const std::vector<std::pair<std::string, std::string>>& arguments,
                    const std::string& wanted)
{
    HttpRequest request;
    request.url = controlUrl;
    request.method = "POST";
    request.maxBody = kMaxRouterAnswer;
    request.headers = "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + serviceType + "#" +
                      action + "\"\r\nCache-Control: no-cache\r\n";
    request.body = "<?xml version=\"1.0\"?>\r\n"
                   "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                   action + " xmlns:u=\"" + EscapeXml(serviceType) + "\">";
    for (const auto& [name, value] : arguments)
        request.body += "<" + name + ">" + EscapeXml(value) + "</" + name + ">";
    request.body += "</u:" + action + "></s:Body></s:Envelope>\r\n";

    const HttpAnswer http = ExchangeHttp(request);
    SoapAnswer answer;
    if (http.outcome == HttpAnswer::Outcome::NoAnswer)
        return answer;
    answer.outcome = SoapAnswer::Outcome::Unreadable;
    if (http.outcome != HttpAnswer::Outcome::Answered)
        return answer;

    NameValueParserData parsed{};
    // The cast cannot overflow: maxBody holds the body to 256 KiB.
    ParseNameValue(http.body.data(), static_cast<int>(http.body.size()), &parsed);
    const char* errorCode = GetValueFromNameValueList(&parsed, "errorCode");
    const char* value = wanted.empty() ? nullptr : GetValueFromNameValueList(&parsed, wanted.c_str());
    // Looked at before the HTTP status, because SOAP faults arrive with status 500.
    if (errorCode != nullptr) {
        char* end = nullptr;
        const long code = std::strtol(errorCode, &end, 10);
        // "718" gives 718, while "abc", "0" and "100000" leave the outcome at Unreadable; the
        // upper limit also keeps the cast to int in range.
        if (end != errorCode && code > 0 && code < 100000) {
            answer.outcome = SoapAnswer::Outcome::Fault;
            answer.errorCode = static_cast<int>(code);
        }
    } else if (http.status == 200 &&
               (wanted.empty() ? HasElement(http.body, action + "Response") : value != nullptr)) {
        answer.outcome = SoapAnswer::Outcome::Done;
        if (value != nullptr)
            answer.value = value;
    }
    // Frees the list that errorCode and value point into, so both must be used or copied before
    // this.
    ClearNameValueList(&parsed);
    return answer;
}

} // namespace parlavox
