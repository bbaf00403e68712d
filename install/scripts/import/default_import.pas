{ Kvarnlink: the default import script.

  "kvarnlink /import" and the Import button run this script. It connects to
  the ERP company, takes every XML file waiting in the import area's folder
  "obehandlade" and, file by file:

    1. loads the file (a file that is no well-formed XML stops here),
    2. checks it: registers (customers, suppliers, articles, ...) before the
       documents that refer to them (orders, offers, invoices, ...),
    3. imports it in the same order,
    4. moves it to "behandlade" when everything went well, else to
       "felaktiga" (the reason is in the log and the progress window).

  A faulty file never stops the run: the next file is taken. The run ends
  with exit code 0 when every file was imported, 2 when a file went to
  "felaktiga" or an error was reported on the way.

  To adapt it, copy this file to another name in the same folder, change the
  copy and start it with "kvarnlink /runscript import/<name>.pas": a new
  installation writes this file again. Leave out the kinds you never receive,
  or add your own steps (RunRule('name') runs a rule of the plug-in host).
  Every operation a script can call is listed in docs/scripting.md. }
program DefaultImport;

var
  files: TStringList;
  i, imported, failed: Integer;
  ok: Boolean;

{ One step of a file: its result is kept only while all steps went well, so
  the first failing step decides and no later step runs. }
procedure Step(const name: string; done: Boolean);
begin
  if not done then
  begin
    WriteLn('  ' + name + ' misslyckades');
    ok := False;
  end;
end;

{ The checks read the whole file without writing anything to the ERP: a file
  that fails here leaves the company untouched. Registers come first, because
  the documents' checks look up the keys the registers' checks found. }
procedure CheckFile;
begin
  if ok then Step('CheckCustomers', CheckCustomers);
  if ok then Step('CheckSuppliers', CheckSuppliers);
  if ok then Step('CheckArticles', CheckArticles);
  if ok then Step('CheckContacts', CheckContacts);
  if ok then Step('CheckProjects', CheckProjects);
  if ok then Step('CheckPurchasePrices', CheckPurchasePrices);
  if ok then Step('CheckSalesPrices', CheckSalesPrices);
  if ok then Step('CheckOrders', CheckOrders);
  if ok then Step('CheckOffers', CheckOffers);
  if ok then Step('CheckInvoices', CheckInvoices);
  if ok then Step('CheckAgreements', CheckAgreements);
  if ok then Step('CheckCustomerPayments', CheckCustomerPayments);
  if ok then Step('CheckBest', CheckBest);
  if ok then Step('CheckDeliveryNotes', CheckDeliveryNotes);
  if ok then Step('CheckSupplierInvoices', CheckSupplierInvoices);
  if ok then Step('CheckManualDeliveryIn', CheckManualDeliveryIn);
  if ok then Step('CheckManualDeliveryOut', CheckManualDeliveryOut);
end;

{ The imports, in the order of the checks. A kind the file does not hold has
  nothing to import and passes. Records written before a failing step stay
  in the ERP; the file goes to "felaktiga" so that it is looked at. }
procedure ImportFile;
begin
  if ok then Step('ImportCustomers', ImportCustomers);
  if ok then Step('ImportSuppliers', ImportSuppliers);
  if ok then Step('ImportArticles', ImportArticles);
  if ok then Step('ImportContacts', ImportContacts);
  if ok then Step('ImportProjects', ImportProjects);
  if ok then Step('ImportPurchasePrices', ImportPurchasePrices);
  if ok then Step('ImportSalesPrices', ImportSalesPrices);
  // Records of any named ERP table (section aux).
  if ok then Step('ImportAuxillary', ImportAuxillary);
  if ok then Step('ImportOrders', ImportOrders);
  if ok then Step('ImportOffers', ImportOffers);
  if ok then Step('ImportInvoices', ImportInvoices);
  if ok then Step('ImportAgreements', ImportAgreements);
  if ok then Step('ImportCustomerPayments', ImportCustomerPayments);
  // A purchase in its own order: the purchase order, its delivery, then the
  // supplier's invoice, whose rows may name the purchase order.
  if ok then Step('ImportBest', ImportBest);
  if ok then Step('ImportDeliveryNotes', ImportDeliveryNotes);
  if ok then Step('ImportSupplierInvoices', ImportSupplierInvoices);
  if ok then Step('ImportManualDeliveryIn', ImportManualDeliveryIn);
  if ok then Step('ImportManualDeliveryOut', ImportManualDeliveryOut);
end;

begin
  imported := 0;
  failed := 0;
  // Connects to the ERP company and opens the progress window; a company
  // that cannot be opened ends the run here (exit code 1).
  InitiateImport;
  files := TStringList.Create;
  try
    // Every .xml file of the import area's "obehandlade", in name order. A
    // file still being written is left for the next run.
    FindFiles('*.xml', files, FLAG_IMPORT, '');
    WriteLn('Filer att importera: ' + IntToStr(files.Count));
    for i := 0 to files.Count - 1 do
    begin
      // The operator can stop the run between two files.
      if GetCancelling then
      begin
        WriteLn('Importen avbröts, ' + IntToStr(files.Count - i) + ' filer ligger kvar');
        Break;
      end;
      GFXSetFileName(ExtractFileName(files[i]));
      ok := True;
      try
        Step('LoadXML', LoadXML(files[i]));
        CheckFile;
        ImportFile;
      except
        // An operation that raised (for instance one this version does not
        // have): the file is faulty, the run goes on.
        WriteLn('  Fel: ' + ExceptionMessage);
        ok := False;
      end;
      if ok then
      begin
        // False: a file of the same name in "behandlade" is kept, this one
        // goes in beside it under a name with a time stamp, and the log says
        // so. A file that cannot be moved is noted in the import area's
        // journal: the next run moves it or reports it, never imports it again.
        ArchiveCompleteFile(files[i], '', FLAG_IMPORT, False);
        Inc(imported);
      end
      else
      begin
        ArchiveFailedFile(files[i], '', FLAG_IMPORT);
        Inc(failed);
      end;
      GFXCloseSection;
    end;
    WriteLn('Importerade filer: ' + IntToStr(imported) + ', felaktiga filer: ' + IntToStr(failed));
  finally
    files.Free;
    // Closes the ERP tables and the connection, also after an error.
    FinalizeImport;
  end;
end.
