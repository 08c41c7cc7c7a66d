// What the window says when the system firewall keeps mobile devices from
// reaching this computer. On Linux the host reports the firewall as
// unsupported and reachable, so no notice shows; the states below are the
// ones a host can report where it manages the firewall.

export interface FirewallStatus {
  reachable?: boolean;
  state?: string;
  prompt?: boolean;
}

export interface FirewallNotice {
  title: string;
  description: string;
  fixable: boolean;
}

export function firewallNotice(status: FirewallStatus | null | undefined): FirewallNotice | null {
  if (!status || status.reachable !== false) return null;
  switch (status.state) {
    case "blockAll":
      return {
        title: "The firewall blocks all connections",
        description:
          'The firewall setting "Block all incoming connections" is on, so your mobile device cannot pair or connect to this computer on your network. Turn it off in your firewall settings to let Quorvane through.',
        fixable: false,
      };
    case "blocked":
      return {
        title: "Blocked by the firewall",
        description:
          "Incoming connections to Quorvane were denied in the firewall, so your mobile device cannot pair or connect to this computer on your network. Only an administrator can undo that: Allow asks for your administrator password.",
        fixable: true,
      };
    default:
      return {
        title: "Not allowed through the firewall yet",
        description:
          'The firewall has not let Quorvane accept connections yet, so your mobile device cannot pair or connect to this computer on your network. When the system asks whether "embedded-node" may accept incoming network connections, click Allow. If it does not ask, Allow here asks for your administrator password instead.',
        fixable: true,
      };
  }
}
