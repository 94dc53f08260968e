/*
 * Collects a task's login data into a LoginRequest and starts the login through the task's own
 * client, which shares a counted reference on the task.
 */
#include "core/hostlink/clientloginservice.h"

#include <memory>

#include "access/iclientloginclient.h"
#include "core/hostlink/clientconfig.h"

IClientConfig& ClientLoginService::Config() { return m_config != nullptr ? *m_config : IClientConfig::Instance(); }

bool ClientLoginService::SendAuthenticationRequest(IClientTask& task, uint16_t callNumber) {
  LoginRequest request;
  request.taskId = task.GetTaskId();
  request.connectionType = task.GetConnectionTypeValue();
  request.userName = task.GetUserName();
  request.password = task.GetPassword();
  request.loginAddress = task.GetLoginAddress();
  request.loginPort = task.GetLoginPort();
  // Other connection types add nothing, so these fields keep LoginRequest's defaults.
  if (request.connectionType == IClientTask::ConnectionType_User) {
    request.loginDigestKey = Config().GetLoginDigestKey();
  } else if (request.connectionType == IClientTask::ConnectionType_Matrix) {
    request.panelType = static_cast<uint16_t>(Config().GetPanelType());
    request.networkType = static_cast<uint32_t>(Config().GetSolvaneConfig(task.GetParticipantKey()).GetNetworkType());
  }
  // The task's lists delete it only once no reference is left, so the
  // reference is the login thread's ownership of the task.
  task.AddRef();
  // The deleter gives back the reference taken above instead of deleting the task. If the login
  // client keeps no copy, that happens when this function returns, so a failed start leaks no
  // reference.
  std::shared_ptr<IClientLoginTask> held(static_cast<IClientLoginTask*>(&task),
                                         [](IClientLoginTask* t) { static_cast<IClientTask*>(t)->RemoveRef(); });
  return task.LoginClient().SendAuthenticationRequest(callNumber, held, request);
}
