/*
 * Keeps the registered clients in an unsorted vector searched linearly, which the size cap keeps
 * short, and hands out copies of the entries as push targets.
 */
#include "client_registry.h"

#include <algorithm>

namespace tavrix::server {

std::string ClientAddress_Text(const ClientAddress& client) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        text += std::to_string(client.address[i]);
    }
    return text + ':' + std::to_string(client.port);
}

Registration ClientRegistry::Add(const ClientAddress& client) {
    // Tested before the cap, so a known client still gets AlreadyRegistered when the set is full.
    if (Contains(client)) return Registration::AlreadyRegistered;
    if (clients_.size() >= MAX_REGISTERED_CLIENTS) return Registration::Full;
    clients_.push_back(client);
    return Registration::Added;
}

bool ClientRegistry::Contains(const ClientAddress& client) const {
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

// An `except` that is not registered excludes nothing, so the whole set comes back.
std::vector<ClientAddress> ClientRegistry::Others(const ClientAddress& except) const {
    std::vector<ClientAddress> others;
    for (const ClientAddress& client : clients_)
        if (!(client == except)) others.push_back(client);
    return others;
}

} // namespace tavrix::server
