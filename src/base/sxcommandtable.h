// The session commands, in one table: every command the station knows, with
// its number, the name the system gives it, the message class that carries
// it, whether this version accepts it as a received message, the handler
// group of the session connection that takes it, and its record in the
// traffic statistics. The message factory's mapping, the classes'
// SupportedMessage sets, the command names of the log texts, the statistics
// table and the session connection's dispatch are all read from here, so a
// command is added or changed in this one place.
//
// It sits this low in the stack because the client presence layer sends
// commands too. Classes and handlers are named here by enumerators; the
// message library binds each class enumerator to its class
// (message/sxcommands.h) and the session connection each handler group to
// its Handle... operation.
//
// Everything is constexpr: a look-up is a binary search over the sorted
// rows, and no table is built at run time.
#pragma once

#include <cstddef>
#include <cstdint>

// The message classes a received command may be carried by, in enumerator
// order.
#define SX_MESSAGE_CLASSES(X)        \
  X(CSxMsg1x8)                       \
  X(CSxMsg1x4)                       \
  X(CSxMsg2x8)                       \
  X(CSxMsg2x4)                       \
  X(CSxMsg8_4)                       \
  X(CSxMsg3x8)                       \
  X(CSxMsg3x4)                       \
  X(CSxMsg8_4_4)                     \
  X(CSxMsg4x8)                       \
  X(CSxMsg4x4)                       \
  X(CSxMsg5x8)                       \
  X(CSxMsgStr)                       \
  X(CSxMsgBytes)                     \
  X(CSxMsgChangePassword)            \
  X(CSxMsgComponentExt)              \
  X(CSxMsgComponent)                 \
  X(CSxMsgComponentWithAssts)        \
  X(CSxMsgChat)                      \
  X(CSxMsgInvite)                    \
  X(CSxMsgClientStatus)              \
  X(CSxMsgSetParticipantDisplayName) \
  X(CSxMsgAuthentication)            \
  X(CSxMsgSipRoute)                  \
  X(CSxMsgEvent)                     \
  X(CSxMsgConferenceList)            \
  X(CSxMsgConferenceLinkList)        \
  X(CSxMsgParticipantList)           \
  X(CSxMsgServerList)

// The handler groups of received commands; each names the session
// connection's operation Handle<group>. UnknownMessage takes every accepted
// command that no group names (it passes the message on to the endpoint).
#define SX_HANDLER_GROUPS(X) \
  X(UnknownMessage)          \
  X(ChangePassword)          \
  X(AltCredential)           \
  X(Partitions)              \
  X(JoinPartition)           \
  X(ServerList)              \
  X(Role)                    \
  X(JoinRole)                \
  X(Error)                   \
  X(DialExtension)           \
  X(ReceiveContactGroup)     \
  X(ReceiveContact)          \
  X(ContactInfo)             \
  X(UserStatusResult)        \
  X(Confs)                   \
  X(ConfUpdate)              \
  X(ConfLinks)               \
  X(StatusUpdate)            \
  X(UpdateClientMaster)      \
  X(SetDisplayName)          \
  X(UpdateConfigRole)        \
  X(ContactICMode)           \
  X(Authenticated)           \
  X(Invitation)              \
  X(Preferences)             \
  X(ChatMsg)                 \
  X(ForceDisconnect)         \
  X(UseEncryptionKey)        \
  X(PTT)                     \
  X(ConfUpdateCall)          \
  X(ConfUpdateRMK)           \
  X(UpdateServerUp)          \
  X(ConfUpdateEvents)        \
  X(AvailableChannel)        \
  X(ObservedChannels)        \
  X(ChannelConfigurations)   \
  X(ChannelConfs)            \
  X(RawData)

// The table, sorted by number. Columns:
// - identifier: the CMD_ names are the system's own (named); the SXCMD_
//   names are this code's own for commands the system leaves unnamed
//   (unnamed), and never appear in a log text; where not even the purpose
//   of a command is known, its name carries its number;
// - class: the message class that carries the command when received (for a
//   refused command, the class its handler expects); None where nothing
//   reads a payload;
// - factory: accepted, or refused, which keeps the handler from ever running
//   in this version;
// - handler: the group that takes the received command; Ignored drops it;
// - statistics: the record of the traffic statistics (0 counts it under
//   "CMD_Others"); the records are dumped in the order of their numbers.
// clang-format off
#define SX_COMMAND_TABLE(ROW) \
  /*  identifier                            number  name     class                            factory   handler                statistics */ \
  ROW(SXCMD_GENERIC_3X4,                        1, unnamed, CSxMsg3x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GENERIC_3X8,                        2, unnamed, CSxMsg3x8,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GENERIC_4X8,                        3, unnamed, CSxMsg4x8,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GENERIC_5X8,                        4, unnamed, CSxMsg5x8,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GENERIC_COMPONENT,                  5, unnamed, CSxMsgComponentExt,               accepted, UnknownMessage,         0) \
  ROW(SXCMD_GENERIC_COMPONENT_ASSETS,           6, unnamed, CSxMsgComponentWithAssts,         accepted, UnknownMessage,         0) \
  ROW(SXCMD_CHANGE_PASSWORD,                 1000, unnamed, CSxMsgChangePassword,             accepted, UnknownMessage,         0) \
  ROW(SXCMD_CHANGE_PASSWORD_OK,              1005, unnamed, None,                             refused,  ChangePassword,         0) \
  ROW(SXCMD_CHANGE_PASSWORD_FAILED,          1009, unnamed, None,                             refused,  ChangePassword,         0) \
  ROW(SXCMD_GET_ALTCREDENTIALS,              1050, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(CMD_GET_ALTCREDENTIALS_OK,             1055, named,   CSxMsgStr,                        refused,  AltCredential,          0) \
  ROW(CMD_GET_ALTCREDENTIALS_NO_AUTH,        1057, named,   None,                             refused,  AltCredential,          0) \
  ROW(CMD_GET_ALTCREDENTIALS_FAILED,         1059, named,   None,                             refused,  AltCredential,          0) \
  ROW(SXCMD_1200,                            1200, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_1202,                            1202, unnamed, CSxMsgComponent,                  accepted, UnknownMessage,         0) \
  ROW(SXCMD_1205,                            1205, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_1250,                            1250, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GET_PARTITIONS,                  2000, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_PARTITION_LIST,                  2002, unnamed, CSxMsgComponentExt,               refused,  Partitions,             0) \
  ROW(CMD_GET_PARTITIONS_NONE,               2005, named,   None,                             refused,  Partitions,             0) \
  ROW(CMD_GET_PARTITIONS_FAILED,             2009, named,   None,                             refused,  Partitions,             0) \
  ROW(SXCMD_JOIN_PARTITION,                  2500, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_JOIN_PARTITION_OK,               2505, unnamed, None,                             refused,  JoinPartition,          0) \
  ROW(SXCMD_JOIN_PARTITION_FAILED,           2509, unnamed, None,                             refused,  JoinPartition,          0) \
  ROW(CMD_SERVER_LIST,                       2902, named,   CSxMsgServerList,                 accepted, ServerList,             7) \
  ROW(CMD_ADD_UPDATE_SERVER,                 2911, named,   CSxMsgServerList,                 accepted, ServerList,             8) \
  ROW(CMD_DELETE_SERVER,                     2912, named,   CSxMsgServerList,                 accepted, Ignored,                9) \
  ROW(SXCMD_SERVER_2913,                     2913, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GET_ROLES,                       3000, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_ROLE_LIST,                       3002, unnamed, CSxMsgComponentExt,               refused,  Role,                   0) \
  ROW(CMD_GET_ROLES_NONE,                    3005, named,   None,                             refused,  Role,                   0) \
  ROW(CMD_GET_ROLES_FAILED,                  3009, named,   None,                             refused,  Role,                   0) \
  ROW(SXCMD_JOIN_ROLE,                       3500, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_JOIN_ROLE_OK,                    3505, unnamed, None,                             refused,  JoinRole,               0) \
  ROW(SXCMD_JOIN_ROLE_FAILED,                3509, unnamed, None,                             refused,  JoinRole,               0) \
  ROW(SXCMD_ERROR,                           4000, unnamed, CSxMsg1x4,                        accepted, Error,                  0) \
  ROW(SXCMD_ERROR_4005,                      4005, unnamed, None,                             refused,  Error,                  0) \
  ROW(SXCMD_ERROR_4009,                      4009, unnamed, CSxMsg1x4,                        accepted, Error,                  0) \
  ROW(SXCMD_DIAL_EXTENSION,                  5000, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_DIAL_EXTENSION_OK,               5005, unnamed, None,                             refused,  DialExtension,          0) \
  ROW(SXCMD_DIAL_EXTENSION_FAILED,           5009, unnamed, None,                             refused,  DialExtension,          0) \
  ROW(SXCMD_GET_CONTACT_GROUPS,              6000, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(CMD_CONTACT_GROUP_LIST,                6002, named,   CSxMsgComponentExt,               refused,  ReceiveContactGroup,    0) \
  ROW(CMD_GET_CONTACT_GROUPS_NONE,           6005, named,   None,                             refused,  ReceiveContactGroup,    0) \
  ROW(CMD_GET_CONTACT_GROUPS_FAILED,         6009, named,   None,                             refused,  ReceiveContactGroup,    0) \
  ROW(SXCMD_ADD_CONTACT_GROUP,               6015, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(CMD_ADD_CONTACT_GROUP_FAILED,          6017, named,   None,                             refused,  ReceiveContactGroup,    0) \
  ROW(SXCMD_CONTACT_GROUP_6020,              6020, unnamed, CSxMsgComponent,                  accepted, UnknownMessage,         0) \
  ROW(SXCMD_DEL_CONTACT_GROUP,               6025, unnamed, CSxMsg1x4,                        accepted, ReceiveContactGroup,    0) \
  ROW(CMD_DEL_CONTACT_GROUP_OK,              6027, named,   CSxMsg1x8,                        refused,  ReceiveContactGroup,    0) \
  ROW(CMD_GET_CONTACT_LIST,                  7000, named,   CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CONTACT_LIST,                    7002, unnamed, CSxMsgStr,                        refused,  ReceiveContact,         0) \
  ROW(CMD_GET_CONTACTS_NONE,                 7005, named,   None,                             refused,  ReceiveContact,         0) \
  ROW(CMD_GET_CONTACTS_FAILED,               7009, named,   None,                             refused,  ReceiveContact,         0) \
  ROW(SXCMD_ADD_CONTACT,                     7015, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_ADD_CONTACT_FAILED,              7017, unnamed, None,                             refused,  ReceiveContact,         0) \
  ROW(SXCMD_DELETE_CONTACT,                  7020, unnamed, CSxMsg1x4,                        accepted, ReceiveContact,         0) \
  ROW(SXCMD_DELETE_CONTACT_OK,               7021, unnamed, CSxMsg1x8,                        refused,  ReceiveContact,         0) \
  ROW(SXCMD_DELETE_CONTACT_FAILED,           7022, unnamed, None,                             refused,  ReceiveContact,         0) \
  ROW(SXCMD_CONTACT_7025,                    7025, unnamed, CSxMsg2x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GET_CONTACT_INFO,                8000, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CONTACT_INFO,                    8002, unnamed, CSxMsgStr,                        refused,  ContactInfo,            0) \
  ROW(SXCMD_CONTACT_INFO_NONE,               8005, unnamed, None,                             refused,  ContactInfo,            0) \
  ROW(SXCMD_CONTACT_INFO_FAILED,             8009, unnamed, None,                             refused,  ContactInfo,            0) \
  ROW(SXCMD_USER_STATUS_8050,                8050, unnamed, CSxMsg8_4_4,                      accepted, UnknownMessage,         0) \
  ROW(SXCMD_USER_STATUS_8200,                8200, unnamed, CSxMsg8_4_4,                      accepted, UnknownMessage,         0) \
  ROW(CMD_UPDATE_USER_STATUS_OK,             8305, named,   None,                             refused,  UserStatusResult,       0) \
  ROW(CMD_UPDATE_USER_STATUS_FAILED,         8309, named,   None,                             refused,  UserStatusResult,       0) \
  ROW(CMD_GET_CONFS,                         9000, named,   CSxMsg1x4,                        accepted, UnknownMessage,        11) \
  ROW(CMD_CONF_LIST,                         9002, named,   CSxMsgConferenceList,             accepted, Confs,                 13) \
  ROW(CMD_GET_CONFS_LIST,                    9003, named,   CSxMsgConferenceList,             accepted, UnknownMessage,        12) \
  ROW(CMD_UPDATE_CONF_STATUS,                9500, named,   CSxMsg8_4,                        accepted, UnknownMessage,        20) \
  ROW(CMD_UPDATE_CONF_STATUS_OK,             9505, named,   CSxMsg8_4,                        accepted, ConfUpdate,            21) \
  ROW(CMD_UPDATE_CONF_STATUS_FAILED,         9509, named,   CSxMsg8_4,                        accepted, ConfUpdate,            22) \
  ROW(CMD_GET_PARTICIPANTS_LIST,             9624, named,   CSxMsgParticipantList,            accepted, UnknownMessage,        16) \
  ROW(CMD_CONF_PARTICIPANT_LIST,             9625, named,   CSxMsgParticipantList,            accepted, ConfUpdate,            14) \
  ROW(CMD_UPDATE_CONF_PARTICIPANT,           9630, named,   CSxMsgParticipantList,            accepted, ConfUpdate,            15) \
  ROW(CMD_GET_CONF_LINKS,                    9700, named,   CSxMsg1x4,                        accepted, UnknownMessage,        17) \
  ROW(CMD_CONF_LINKS_LIST,                   9702, named,   CSxMsgConferenceLinkList,         accepted, ConfLinks,             18) \
  ROW(CMD_CONF_LINKS_IFB,                    9703, named,   CSxMsgConferenceLinkList,         accepted, ConfLinks,             19) \
  ROW(CMD_TC_UPDATE_CLIENT_STATUS,          10002, named,   CSxMsgClientStatus,               accepted, StatusUpdate,          28) \
  ROW(CMD_FC_UPDATE_CLIENT_STATUS,          10003, named,   CSxMsg4x4,                        accepted, UnknownMessage,        27) \
  ROW(SXCMD_CLIENT_10007,                   10007, unnamed, CSxMsg2x8,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CLIENT_10010,                   10010, unnamed, CSxMsg2x8,                        accepted, UnknownMessage,         0) \
  ROW(CMD_FC_UPDATE_CLIENT_MASTER,          10020, named,   CSxMsgComponent,                  accepted, UpdateClientMaster,    32) \
  ROW(CMD_FC_SET_CLIENT_DISPLAY_NAME,       10021, named,   CSxMsgStr,                        accepted, UnknownMessage,        33) \
  ROW(CMD_TC_SET_CLIENT_DISPLAY_NAME,       10022, named,   CSxMsgSetParticipantDisplayName,  accepted, SetDisplayName,        34) \
  ROW(SXCMD_UPDATE_CONFIG_ROLE,             10023, unnamed, CSxMsg1x4,                        accepted, UpdateConfigRole,       0) \
  ROW(SXCMD_SET_PARTICIPANT_ROLE,           10024, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CONTACT_IC_MODE,                10050, unnamed, CSxMsg1x4,                        accepted, ContactICMode,          0) \
  ROW(SXCMD_SET_IC_MODE,                    10053, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CONTACT_IC_MODE_TEXT,           10056, unnamed, CSxMsgStr,                        accepted, ContactICMode,          0) \
  ROW(SXCMD_IC_MODE_10057,                  10057, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_IC_MODE_10058,                  10058, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_IC_MODE_10060,                  10060, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_IC_MODE_10062,                  10062, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(CMD_AUTHENTICATED,                    11000, named,   CSxMsg2x8,                        accepted, Authenticated,          2) \
  ROW(CMD_ROUTER_AUTHENTICATED,             11005, named,   CSxMsgAuthentication,             accepted, UnknownMessage,         3) \
  ROW(CMD_CONF_INVITE,                      12000, named,   CSxMsgInvite,                     accepted, Invitation,             0) \
  ROW(CMD_CONF_ACCEPT,                      12002, named,   CSxMsgInvite,                     accepted, Invitation,             0) \
  ROW(CMD_CONF_REJECT,                      12005, named,   CSxMsgInvite,                     accepted, Invitation,             0) \
  ROW(CMD_CONF_TIMED_OUT,                   12006, named,   CSxMsgInvite,                     accepted, Invitation,             0) \
  ROW(CMD_CONF_CANCEL_INVITE,               12009, named,   CSxMsgInvite,                     accepted, Invitation,             0) \
  ROW(CMD_CONF_ABORT_INCOMING,              12010, named,   CSxMsgInvite,                     accepted, Invitation,             0) \
  ROW(CMD_CONF_ABORT_OUTGOING,              12011, named,   CSxMsgInvite,                     accepted, Invitation,             0) \
  ROW(CMD_CONF_INVITE_FORCED,               12012, named,   CSxMsgInvite,                     accepted, Invitation,             0) \
  ROW(SXCMD_13000,                          13000, unnamed, CSxMsg1x8,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_13002,                          13002, unnamed, CSxMsg1x8,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GET_PREFERENCES,                14000, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_PREFERENCES,                    14002, unnamed, CSxMsgStr,                        accepted, Preferences,            0) \
  ROW(CMD_GET_PREFERENCES_FAILED,           14005, named,   CSxMsg1x4,                        accepted, Preferences,            0) \
  ROW(SXCMD_CHAT,                           15500, unnamed, CSxMsgChat,                       accepted, ChatMsg,                0) \
  ROW(SXCMD_CHAT_TYPING,                    15501, unnamed, CSxMsgChat,                       accepted, ChatMsg,                0) \
  ROW(SXCMD_FORCE_DISCONNECT,               16000, unnamed, CSxMsgStr,                        refused,  ForceDisconnect,        0) \
  ROW(SXCMD_17000,                          17000, unnamed, CSxMsg8_4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_17002,                          17002, unnamed, CSxMsgComponent,                  accepted, UnknownMessage,         0) \
  ROW(SXCMD_17005,                          17005, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_17009,                          17009, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(CMD_USE_ENCRYPTION_KEY,               17500, named,   CSxMsgStr,                        accepted, UseEncryptionKey,       4) \
  ROW(CMD_USE_ENCRYPTION_KEY_OK,            17505, named,   CSxMsgStr,                        accepted, UnknownMessage,         5) \
  ROW(CMD_USE_ENCRYPTION_KEY_FAILED,        17509, named,   CSxMsgStr,                        accepted, UnknownMessage,         6) \
  ROW(SXCMD_SIP_18000,                      18000, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_SIP_ROUTE,                      18002, unnamed, CSxMsgSipRoute,                   accepted, UnknownMessage,         0) \
  ROW(SXCMD_SIP_18005,                      18005, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_SIP_18020,                      18020, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(CMD_LOG_EVENT,                        19000, named,   CSxMsgEvent,                      accepted, UnknownMessage,         1) \
  ROW(SXCMD_SET_PTT,                        20000, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_PTT_OK,                         20005, unnamed, None,                             refused,  PTT,                    0) \
  ROW(SXCMD_PTT_FAILED,                     20009, unnamed, None,                             refused,  PTT,                    0) \
  ROW(CMD_UPDATE_CONF_VOLUME,               21000, named,   CSxMsg8_4,                        accepted, UnknownMessage,        29) \
  ROW(CMD_UPDATE_CONF_VOLUME_OK,            21005, named,   CSxMsg8_4,                        accepted, UnknownMessage,        30) \
  ROW(CMD_UPDATE_CONF_VOLUME_FAILED,        21009, named,   CSxMsg8_4,                        accepted, UnknownMessage,        31) \
  ROW(CMD_UPDATE_CONF_CALL,                 21010, named,   CSxMsg8_4,                        accepted, UnknownMessage,        23) \
  ROW(CMD_CONF_CALL_FROM_PARTICIPANT,       21011, named,   CSxMsgParticipantList,            accepted, ConfUpdateCall,        24) \
  ROW(CMD_UPDATE_CONF_CALL_OK,              21015, named,   CSxMsg8_4,                        accepted, ConfUpdateCall,        25) \
  ROW(CMD_UPDATE_CONF_CALL_FAILED,          21019, named,   CSxMsg8_4,                        accepted, ConfUpdateCall,        26) \
  ROW(SXCMD_REMOTE_MIC_KILL,                21020, unnamed, CSxMsg1x8,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_REMOTE_MIC_KILL_LIST,           21021, unnamed, CSxMsgParticipantList,            accepted, ConfUpdateRMK,          0) \
  ROW(SXCMD_REMOTE_MIC_KILL_OK,             21025, unnamed, CSxMsg1x8,                        accepted, ConfUpdateRMK,          0) \
  ROW(SXCMD_REMOTE_MIC_KILL_FAILED,         21029, unnamed, CSxMsg1x8,                        accepted, ConfUpdateRMK,          0) \
  ROW(CMD_UPDATE_SERVER_UP,                 21030, named,   CSxMsg1x4,                        accepted, UpdateServerUp,        10) \
  ROW(SXCMD_ROUTER_AUDIO_DETECTION,         21031, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CONF_EVENTS_21060,              21060, unnamed, CSxMsg2x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_TALK_EVENT,                     21061, unnamed, CSxMsg8_4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CONTROL_EVENT,                  21062, unnamed, CSxMsg8_4,                        accepted, UnknownMessage,         0) \
  ROW(CMD_CONF_EVENTS_FROM_PARTICIPANT,     21065, named,   CSxMsgParticipantList,            accepted, ConfUpdateEvents,       0) \
  ROW(SXCMD_CONF_EVENTS_21070,              21070, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_GET_AVAILABLE_CHANNELS,         22000, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_AVAILABLE_CHANNEL,              22002, unnamed, CSxMsgComponentExt,               refused,  AvailableChannel,       0) \
  ROW(CMD_GET_AVAILABLE_CHANNELS_NONE,      22004, named,   None,                             refused,  AvailableChannel,       0) \
  ROW(CMD_GET_AVAILABLE_CHANNELS_FAILED,    22006, named,   None,                             refused,  AvailableChannel,       0) \
  ROW(SXCMD_GET_CHANNEL_CONTACTS,           22010, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CHANNEL_CONTACT,                22012, unnamed, CSxMsgComponentExt,               refused,  ObservedChannels,       0) \
  ROW(CMD_GET_CHANNEL_CONTACTS_NONE,        22014, named,   None,                             refused,  ObservedChannels,       0) \
  ROW(CMD_GET_CHANNEL_CONTACTS_FAILED,      22016, named,   None,                             refused,  ObservedChannels,       0) \
  ROW(SXCMD_GET_CHANNEL_CONFIGURATIONS,     22020, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CHANNEL_CONFIGURATION,          22022, unnamed, CSxMsgComponentExt,               refused,  ChannelConfigurations,  0) \
  ROW(CMD_GET_CHANNEL_CONFIGURATIONS_NONE,  22024, named,   None,                             refused,  ChannelConfigurations,  0) \
  ROW(CMD_CHANNEL_CONFIGURATIONS_FAILED,    22026, named,   None,                             refused,  ChannelConfigurations,  0) \
  ROW(SXCMD_GET_CHANNEL_CONFERENCES,        22030, unnamed, CSxMsg1x4,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CHANNEL_CONFERENCE,             22032, unnamed, CSxMsgComponentExt,               refused,  ChannelConfs,           0) \
  ROW(CMD_GET_CHANNEL_CONFERENCES_NONE,     22034, named,   None,                             refused,  ChannelConfs,           0) \
  ROW(CMD_GET_CHANNEL_CONFERENCES_FAILED,   22036, named,   None,                             refused,  ChannelConfs,           0) \
  ROW(SXCMD_ADD_CHANNEL_TO_CONFIGURATION,   22040, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_CHANNEL_PORT_REQUEST,           22050, unnamed, CSxMsgStr,                        accepted, UnknownMessage,         0) \
  ROW(SXCMD_RAW_DATA,                       24000, unnamed, CSxMsgBytes,                      accepted, RawData,                0)
// clang-format on

// Command 0 means that no command is set; the statistics count it, with
// every command that has no record of its own, under "CMD_Others".
enum SxCommand : uint32_t {
  // Written outside the table because 0 is not a command with a row: Consistent() rejects a row
  // numbered 0, so nothing can clash with it. Looking up 0 finds no row and gives a null name,
  // class None and the UnknownMessage group.
  CMD_Others = 0,
// Takes only the identifier and the number of a row and drops the other columns.
// ROW(CMD_CONF_LIST, 9002, ...) becomes "CMD_CONF_LIST = 9002,". The trailing comma after the last
// row is legal in an enum.
#define SX_COMMAND_ENUMERATOR(id, number, name, cls, factory, handler, statistics) id = number,
  // The enum is unscoped, so an enumerator converts to the uint32_t parameters of the look-ups
  // without a cast. Using an identifier twice fails to compile here. Using a number twice does
  // not, since enumerators may share a value; Consistent() catches that.
  SX_COMMAND_TABLE(SX_COMMAND_ENUMERATOR)
#undef SX_COMMAND_ENUMERATOR
};

// None comes first and so has the value 0, which is also what a zero-initialized SxClass holds.
// The classes follow in list order: CSxMsg1x8 is 1, CSxMsg1x4 is 2, and so on to CSxMsgServerList
// at 28, well within uint8_t.
enum class SxClass : uint8_t {
  None,
// The enumerators are spelled exactly like the message classes. The scoped enum keeps them apart:
// SxClass::CSxMsgStr does not collide with a class CSxMsgStr that is visible in the same place.
#define SX_CLASS_ENUMERATOR(cls) cls,
  // Values follow the position in the list, so inserting a class in the middle renumbers those
  // behind it. Code should use the enumerators and not store or compare their numbers.
  SX_MESSAGE_CLASSES(SX_CLASS_ENUMERATOR)
#undef SX_CLASS_ENUMERATOR
};

// Tells the receiving side which operation takes a command. The type only names the group; the
// table holds no function pointers, which keeps this header free of any dependency on the session
// connection.
enum class SxHandler : uint8_t {
  // Kept out of SX_HANDLER_GROUPS because the list stands for Handle operations and this value has
  // none. Code that expands the list therefore has to treat Ignored separately. In the table it is
  // used by CMD_DELETE_SERVER, which is accepted and counted in record 9 but has no handler.
  Ignored,
// A new group needs an entry in the list before a row can name it. A misspelled group in a row
// does not compile, because the row macro looks it up as a member of SxHandler.
#define SX_HANDLER_ENUMERATOR(group) group,
  SX_HANDLER_GROUPS(SX_HANDLER_ENUMERATOR)
#undef SX_HANDLER_ENUMERATOR
};

// One table row as an aggregate. SX_COMMAND_ROW fills it by position, so the order of the fields
// here and of the values in that macro must change together. The members are all plain values or
// pointers to literals, which lets the whole array be a compile-time constant.
struct SxCommandInfo {
  // The sort key of the table: SxCommandInfoOf searches by this field and relies on it rising
  // strictly from row to row.
  uint32_t number;
  // Points to a string literal, so it stays valid for the whole run and nobody has to free it.
  const char* name;  // null for a command the system leaves unnamed
  // Not enough on its own to tell whether a message can be built, because a refused row may still
  // name a class: 1055 is refused and has CSxMsgStr. SxReceivedClassOf combines this field with
  // accepted.
  SxClass cls;
  // True requires a class other than None, which Consistent() enforces.
  bool accepted;
  // Filled in for refused rows too, so a handler group here does not mean that the command can
  // arrive.
  SxHandler handler;
  // Records up to 255 fit. A larger number in a row would be a narrowing conversion inside braces,
  // which the compiler rejects instead of cutting the value down.
  uint8_t statistics;
};

namespace sx_command_table {
// Makes the log name from the identifier itself, so the two cannot drift apart: CMD_CONF_LIST
// gives "CMD_CONF_LIST". It also means that renaming a named command changes the text seen in
// logs.
#define SX_NAME_named(id) #id
// Accepts the identifier and drops it, so that the row macro can call either variant in the same
// way.
#define SX_NAME_unnamed(id) nullptr
// The word in the factory column is pasted onto SX_FACTORY_, so accepted and refused are the only
// spellings that compile. The words are never identifiers of their own in the compiled code.
#define SX_FACTORY_accepted true
#define SX_FACTORY_refused false
// Turns a row into one initializer. CMD_CONF_LIST becomes {9002, "CMD_CONF_LIST",
// SxClass::CSxMsgConferenceList, true, SxHandler::Confs, 13}. The unnamed, refused SXCMD_ROLE_LIST
// becomes {3002, nullptr, SxClass::CSxMsgComponentExt, false, SxHandler::Role, 0}.
#define SX_COMMAND_ROW(id, number, name, cls, factory, handler, statistics) \
  {number, SX_NAME_##name(id), SxClass::cls, SX_FACTORY_##factory, SxHandler::handler, statistics},
// Inline gives the program one array, however many source files include the header, so row
// pointers from different files can be compared. Being constexpr, it is ready before any dynamic
// initialization, and look-ups work even from constructors of global objects.
inline constexpr SxCommandInfo kRows[] = {SX_COMMAND_TABLE(SX_COMMAND_ROW)};
#undef SX_COMMAND_ROW
#undef SX_FACTORY_refused
#undef SX_FACTORY_accepted
#undef SX_NAME_unnamed
#undef SX_NAME_named
// Derived from the array, so adding or removing a row needs no second edit.
inline constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
}  // namespace sx_command_table

// The row of a command; null for a number the table does not hold.
constexpr const SxCommandInfo* SxCommandInfoOf(uint32_t command) {
  using sx_command_table::kRowCount;
  using sx_command_table::kRows;
  // The search keeps a half-open range from low up to but excluding high. Rows before low have
  // smaller numbers than the command; rows from high on have equal or larger ones. Both statements
  // hold trivially at the start, when nothing lies outside the range.
  size_t low = 0;
  size_t high = kRowCount;
  while (low < high) {
    // Adding half the distance avoids the overflow that low + high could have for huge ranges. The
    // division rounds down, so middle stays below high: the index is valid and every pass shrinks
    // the range.
    const size_t middle = low + (high - low) / 2;
    if (kRows[middle].number < command) {
      // The middle row is too small, so it is excluded as well. Without the + 1 a range of one
      // row, such as low 5 and high 6, would give middle 5 again and again and never end.
      low = middle + 1;
    } else {
      // The middle row may be the one sought, so it must not be skipped. It becomes the excluded
      // end, and low can still arrive at it.
      high = middle;
    }
  }
  // low is now the first row whose number is not below the command. For 7 that is index 6 with
  // number 1000, which does not match, so the result is null. For a number above 24000 low equals
  // kRowCount, so the bound has to be tested before the row is read.
  return low < kRowCount && kRows[low].number == command ? &kRows[low] : nullptr;
}

// The CMD_ name of a command for log texts; null for a command without one
// (and for 0).
constexpr const char* SxCommandName(uint32_t command) {
  const SxCommandInfo* info = SxCommandInfoOf(command);
  // Null has two causes that the caller cannot tell apart here: 7 has no row, while 3002 has one
  // without a name. Code that writes the result as text must test it first and can fall back on
  // the number.
  return info != nullptr ? info->name : nullptr;
}

// The class the message factory builds for a received command; None for a
// command it refuses.
constexpr SxClass SxReceivedClassOf(uint32_t command) {
  // The row is fetched once, and the null test below protects each use of it.
  const SxCommandInfo* info = SxCommandInfoOf(command);
  // The accepted flag is tested before the class is handed out: 1055 gives None although its row
  // names CSxMsgStr, and 9002 gives CSxMsgConferenceList. As accepted rows cannot hold None, a
  // None result means exactly that the number is unknown or refused.
  return info != nullptr && info->accepted ? info->cls : SxClass::None;
}

// The handler group of a received command; a number outside the table goes
// where every other command without a group goes.
constexpr SxHandler SxHandlerOf(uint32_t command) {
  // The accepted flag is not looked at: the refused 1005 still gives ChangePassword. A caller that
  // has to know whether the command may be received asks SxReceivedClassOf.
  const SxCommandInfo* info = SxCommandInfoOf(command);
  // An unknown number is kept distinct from Ignored, which would drop the message. Only a row that
  // says Ignored, as 2912 does, gives that result.
  return info != nullptr ? info->handler : SxHandler::UnknownMessage;
}

// Gives the spelling of a message class as text, for example "CSxMsgChat" for SxClass::CSxMsgChat.
// The text is a literal, so the pointer does not expire, but it is null for None and callers have
// to allow for that.
constexpr const char* SxClassName(SxClass cls) {
  // There is no default label, so a compiler that checks switches over enums can report an
  // enumerator left without a case.
  switch (cls) {
// Builds the label and the text from the same word, so they always agree.
#define SX_CLASS_NAME(name) \
  case SxClass::name:       \
    return #name;
    // Expands to one case per listed class, from the same list that defines the enum. A class
    // added there gets its name without a change here. Each case returns, so none falls through to
    // None.
    SX_MESSAGE_CLASSES(SX_CLASS_NAME)
#undef SX_CLASS_NAME
    case SxClass::None:
      break;
  }
  // Reached for None and for a value cast from an integer that matches no enumerator. Without it,
  // such a value would run off the end of the function, and a constant evaluation of it would
  // fail.
  return nullptr;
}

namespace sx_command_table {
// Finds the size an array needs to be indexed by the statistics column. The highest record in the
// table is 34, so the result is 35, with valid indexes 0 to 34.
constexpr size_t StatisticsRecordCount() {
  // Starts at 1 for record 0, which exists whether or not a row uses it.
  size_t count = 1;
  for (const SxCommandInfo& row : kRows) {
    // Keeps count one above the highest record seen, so the order of the rows does not matter: a 7
    // raises it from 1 to 8, a following 8 to 9, and a later 2 leaves it alone. The unsigned 1u
    // keeps the sum from being a signed int.
    if (row.statistics >= count) count = row.statistics + 1u;
  }
  // Gaps are not noticed here, since only the maximum counts; Consistent() looks for them.
  return count;
}

// Sorted, unique, consistent rows; every statistics record from 1 on names
// exactly one named command.
constexpr bool Consistent() {
  // The first pass checks each row by itself and against its predecessor. Comparing neighbours is
  // enough, because if every number is larger than the one before it, the whole table is sorted.
  for (size_t i = 0; i < kRowCount; ++i) {
    const SxCommandInfo& row = kRows[i];
    // The test i > 0 has to come first, as the first row has no predecessor to read. Using >=
    // refuses equal numbers as well as falling ones; with duplicates the binary search would find
    // only the first and hide the other.
    if (row.number == 0 || (i > 0 && kRows[i - 1].number >= row.number)) return false;
    // SxReceivedClassOf would return None for such a row, and the command would look refused in
    // spite of its flag.
    if (row.accepted && row.cls == SxClass::None) return false;
    // A record of its own needs a command name to stand for, and an unnamed row has only null.
    // Unnamed commands therefore use 0.
    if (row.statistics != 0 && row.name == nullptr) return false;
  }
  // Record 0 is left out because any number of rows may share it.
  for (size_t record = 1; record < StatisticsRecordCount(); ++record) {
    size_t rows = 0;
    // Counts the rows that claim this record. Scanning the table once per record costs nothing at
    // run time, since the static_assert below has the compiler evaluate it.
    for (const SxCommandInfo& row : kRows) rows += row.statistics == record ? 1 : 0;
    // No row means a gap, and more than one means that a record is shared. Changing the last
    // record from 34 to 36, for example, would leave 34 and 35 without a row and fail here.
    if (rows != 1) return false;
  }
  return true;
}
// Checked in every source file that includes the header, so a bad edit to the table stops the
// build. The look-ups rely on this and do not check the order themselves. The message does not
// name the faulty row; compare the latest edit with the conditions in Consistent().
static_assert(Consistent(), "the session command table is out of order or inconsistent");
}  // namespace sx_command_table

// The records of the traffic statistics, "CMD_Others" included.
inline constexpr size_t kSxStatisticsRecordCount = sx_command_table::StatisticsRecordCount();
