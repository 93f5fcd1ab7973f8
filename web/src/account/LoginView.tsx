// The login and registration view: all the main window shows while nobody is
// signed in. A successful sign-in needs no further step: the session reaches
// every window and the main window replaces this view with the frame.

import { Eye, EyeOff, LoaderCircle } from 'lucide-react';
import { useState, type FormEvent, type PointerEvent } from 'react';
import { startWindowDrag } from '../bridge/bridge';
import { WindowButtons } from '../frame/WindowButtons';
import { registerAndSignIn, signIn } from '../session/session';
import { messageOf } from '../stores/failure';
import { FORGOT_PASSWORD_INFO, loginInputError, type LoginMode } from './loginRules';

const onDrag = (event: PointerEvent) => startWindowDrag(event.target, event.button);

export function LoginView() {
  const [mode, setMode] = useState<LoginMode>('login');
  const [account, setAccount] = useState('');
  const [phone, setPhone] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [visible, setVisible] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [info, setInfo] = useState('');
  const register = mode === 'register';

  const switchMode = (next: LoginMode) => {
    if (next === mode) return;
    setMode(next);
    setError('');
    setInfo('');
    setPassword('');
    setConfirm('');
    setVisible(false);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const problem = loginInputError({ mode, account, phone, password, confirm });
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError('');
    setInfo('');
    try {
      if (register) await registerAndSignIn(phone.trim(), password);
      else await signIn(account.trim(), password);
    } catch (failure) {
      setError(messageOf(failure) || (register ? '注册失败' : '登录失败'));
    } finally {
      setBusy(false);
    }
  };

  const forgot = () => {
    setError('');
    setInfo(FORGOT_PASSWORD_INFO);
  };

  const passwordType = visible ? 'text' : 'password';

  return (
    <div className="login-shell" onPointerDown={onDrag}>
      <WindowButtons className="login-window-tools" />
      <section className="login-brand">
        <div className="login-brand-backdrop" aria-hidden="true" />
        <div className="login-brand-glow" aria-hidden="true" />
        <div className="login-brand-waves" aria-hidden="true">
          {Array.from({ length: 24 }, (_, i) => (
            <span key={i} style={{ height: `${10 + Math.abs(Math.sin(i * 0.62)) * 46}px`, animationDelay: `${i * 0.05}s` }} />
          ))}
        </div>
        <p className="login-brand-slogan">Moravel · 专属云端点歌台</p>
        <div className="login-brand-mark">
          <img src="/nabric-logo.png" alt="" width={64} height={64} />
          <span className="login-brand-line">NABRIC KARAOKE</span>
          <h1 className="login-brand-title">Moravel</h1>
        </div>
      </section>
      <section className="login-panel">
        <form className={register ? 'login-form is-register' : 'login-form'} onSubmit={submit} noValidate>
          <h2 className="login-heading">{register ? '创建账号' : '进入点歌台'}</h2>
          <div className="login-mode-tabs" role="tablist">
            <button
              type="button"
              role="tab"
              aria-selected={!register}
              className={register ? '' : 'is-active'}
              onClick={() => switchMode('login')}
            >
              账号登录
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={register}
              className={register ? 'is-active' : ''}
              onClick={() => switchMode('register')}
            >
              新用户注册
            </button>
          </div>
          {register ? (
            <label className="login-field">
              <span>手机号</span>
              <input
                name="phone"
                type="tel"
                autoComplete="tel"
                placeholder="请输入手机号"
                value={phone}
                onChange={(event) => setPhone(event.target.value)}
              />
            </label>
          ) : (
            <label className="login-field">
              <span>邮箱或手机号</span>
              <input
                name="account"
                type="text"
                autoComplete="username"
                placeholder="请输入账号"
                value={account}
                onChange={(event) => setAccount(event.target.value)}
              />
            </label>
          )}
          <div className="login-field">
            <label htmlFor="login-password">密码</label>
            <div className="login-input-row">
              <input
                id="login-password"
                name="password"
                type={passwordType}
                autoComplete={register ? 'new-password' : 'current-password'}
                placeholder={register ? '至少 8 位密码' : '请输入密码'}
                value={password}
                onChange={(event) => setPassword(event.target.value)}
              />
              <button
                type="button"
                className="login-eye"
                title={visible ? '隐藏密码' : '显示密码'}
                aria-label={visible ? '隐藏密码' : '显示密码'}
                onClick={() => setVisible((value) => !value)}
              >
                {visible ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
              </button>
            </div>
          </div>
          {register ? (
            <label className="login-field">
              <span>确认密码</span>
              <input
                name="confirm"
                type={passwordType}
                autoComplete="new-password"
                placeholder="再次输入密码"
                value={confirm}
                onChange={(event) => setConfirm(event.target.value)}
              />
            </label>
          ) : null}
          {error ? (
            <p className="login-error" role="alert">
              {error}
            </p>
          ) : null}
          {info ? <p className="login-info">{info}</p> : null}
          <button type="submit" className="login-submit" disabled={busy}>
            {busy ? <LoaderCircle className="spin" size={16} aria-hidden="true" /> : null}
            {busy ? (register ? '注册中' : '登录中') : register ? '注册并登录' : '登录'}
          </button>
          {register ? null : (
            <button type="button" className="login-forgot" onClick={forgot}>
              忘记密码？
            </button>
          )}
        </form>
      </section>
    </div>
  );
}
