/// <reference types="vite/client" />
declare module 'virtual:moravel-theme.css';
