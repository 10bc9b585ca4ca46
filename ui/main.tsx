import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LogProvider } from './core/LogProvider';
import { App } from './shell';
import './styles.css';

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

createRoot(root).render(
  <StrictMode>
    <LogProvider>
      <App />
    </LogProvider>
  </StrictMode>,
);
