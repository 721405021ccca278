#include "support/stored_messages.h"

std::string MsgBytes(const MsgSpec& spec) {
  TMsgHeader header;
  header.SetFromUser("Sysop");
  header.SetToUser("Remote Sysop");
  header.SetSubject(spec.subject);
  header.SetDateTime("15 Dec 26  04:40:03");
  header.SetOrigNet(236);
  header.SetOrigNode(1);
  header.SetDestNet(spec.dest_net);
  header.SetDestNode(spec.dest_node);
  header.SetAttribute(spec.attribute);
  return std::string(header.bytes.begin(), header.bytes.end()) + spec.text + std::string(1, '\0');
}
