// The drop-down under "更多": one button per entry, in this order.

import { LogOut } from 'lucide-react';

export interface SettingsMenuActions {
  settings(): void;
  audioDebug(): void;
  creditRules(): void;
  onboarding(): void;
  messages(): void;
  softwareUpdate(): void;
  runtimeLogs(): void;
  about(): void;
  switchAccount(): void;
  logOut(): void;
}

export interface SettingsMenuProps {
  open: boolean;
  hasUnreadMessages: boolean;
  hasSoftwareUpdate: boolean;
  updateChecking: boolean;
  actions: SettingsMenuActions;
}

export function SettingsMenu({ open, hasUnreadMessages, hasSoftwareUpdate, updateChecking, actions }: SettingsMenuProps) {
  if (!open) return null;
  const item = (label: string, action: () => void, options: { dot?: boolean; disabled?: boolean } = {}) => (
    <button
      type="button"
      role="menuitem"
      className={options.dot ? 'settings-menu-item settings-menu-item-with-dot' : 'settings-menu-item'}
      disabled={options.disabled}
      onClick={action}
    >
      <span>{label}</span>
      {options.dot ? <span className="settings-menu-dot" aria-label="有新内容" /> : null}
    </button>
  );
  return (
    <div className="settings-menu" role="menu" data-no-drag="">
      {item('设置', actions.settings)}
      {item('音频调试', actions.audioDebug)}
      {item('积分规则', actions.creditRules)}
      {item('新手引导', actions.onboarding)}
      {item('系统通知', actions.messages, { dot: hasUnreadMessages })}
      {item(updateChecking ? '检查中' : '软件更新', actions.softwareUpdate, { dot: hasSoftwareUpdate, disabled: updateChecking })}
      {item('运行日志', actions.runtimeLogs)}
      {item('关于', actions.about)}
      {item('切换账号', actions.switchAccount)}
      <button type="button" role="menuitem" className="settings-menu-item is-danger" onClick={actions.logOut}>
        <LogOut size={15} aria-hidden="true" />
        <span>退出登录</span>
      </button>
    </div>
  );
}
