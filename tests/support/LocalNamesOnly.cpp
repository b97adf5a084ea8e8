/* Linked into every test program: name lookups answer only for numeric addresses and the names of
   /etc/hosts, so that no test can send a query to the machine's DNS servers by accident. Everything
   else fails as an unknown name, as it would on a machine without a network. */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace
{

bool IsNumeric(const char* name)
{
    unsigned char buffer[sizeof(struct in6_addr)];
    std::string text(name);
    size_t zone = text.find('%');
    if (zone != std::string::npos)
        text.resize(zone);
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

const std::set<std::string>& HostsNames()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> found = {"localhost", "ip6-localhost", "ip6-loopback"};
        std::ifstream hosts("/etc/hosts");
        std::string line;
        while (std::getline(hosts, line))
        {
            line = line.substr(0, line.find('#'));
            std::istringstream fields(line);
            std::string address, name;
            fields >> address;
            while (fields >> name)
                found.insert(name);
        }
        return found;
    }();
    return names;
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result)
{
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && !IsNumeric(node) && HostsNames().count(node) == 0)
        return EAI_NONAME;
    return real(node, service, hints, result);
}
